// Text for a POSIX terminal: UTF-8 shown as it is, every other byte escaped.
#include <array>
#include <cstdint>

#include "sys/shown_text.h"

namespace zarnek::sys {

std::string ShownText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a code point past the C1 controls is shown as it is; any
        // other byte is escaped on its own.
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07u;
        }
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            whole = (c & 0xC0u) == 0x80u;
            cp = cp << 6 | (c & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
        if (whole && cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        std::array<char, 4> escape{};
        PutHexEscape(escape.data(), b);
        out.append(escape.data(), escape.size());
        ++i;
    }
    return out;
}

}  // namespace zarnek::sys
