// Reply texts given on the command line (C escapes) and the hex form used in the wire log.
#include "reply_text.h"

#include <array>
#include <utility>

namespace zarnek::termsim {

namespace {

// Converts between command-line text and raw bytes in both directions. Parsing leans on hex_value,
// whose -1 for a non-digit both refuses a \x with no digit after it and ends the escape after a
// single digit. Printing goes the other way with a digit table and needs no error path.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Builds into a local buffer, so on failure `out` keeps its old content and only `error` changes.
// Empty text succeeds and gives empty `out`.
bool unescape(std::string_view text, Bytes& out, std::string& error) {
    Bytes result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            result.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        if (i + 1 == text.size()) {
            error = "reply text '" + std::string(text) + "' ends with a lone backslash";
            return false;
        }
        const char e = text[++i];
        switch (e) {
            case 'r':
                result.push_back('\r');
                break;
            case 'n':
                result.push_back('\n');
                break;
            case 't':
                result.push_back('\t');
                break;
            case '\\':
                result.push_back('\\');
                break;
            case 'x': {
                // Stays -1 at the end of the text too, so a trailing \x gets the same error as
                // \xZZ.
                int value = -1;
                if (i + 1 < text.size()) {
                    value = hex_value(text[i + 1]);
                }
                if (value < 0) {
                    error = "reply text '" + std::string(text) + "': \\x needs hex digits";
                    return false;
                }
                ++i;
                // The second digit is optional: \x4g gives 0x04 and then 'g', while \x41 gives 4 *
                // 16 + 1 = 65. Stopping at two digits keeps the value within a byte.
                if (i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
                    value = value * 16 + hex_value(text[++i]);
                }
                result.push_back(static_cast<std::uint8_t>(value));
                break;
            }
            default:
                error = "reply text '" + std::string(text) + "': unknown escape \\" + e +
                        " (use \\r \\n \\t \\\\ \\xHH)";
                return false;
        }
    }
    out = std::move(result);
    return true;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<char, 16> kDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string text;
    // Two digits and a separator per byte, one character more than is used.
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text.push_back(' ');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace zarnek::termsim
