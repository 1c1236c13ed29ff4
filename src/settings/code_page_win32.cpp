// The code page on Windows: which characters of a name the ANSI code page holds exactly, asked
// of WideCharToMultiByte, and where the 8-bit command line's bytes came from in the UTF-16 one.
#include "settings/code_page_win32.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <cwchar>

#include "settings/code_page.h"

namespace zarnek::settings {

namespace {

// One character: a surrogate pair, or one UTF-16 unit.
std::size_t CharacterUnits(const wchar_t* text, std::size_t at, std::size_t units) {
    return at + 1 < units && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
}

// The bytes that the system's own conversion gives for a character: with best fit and the
// default character, as GetCommandLineA and the lpCmdLine of WinMain were made.
int SystemBytes(const wchar_t* character, std::size_t units, std::array<char, 8>& out) {
    return WideCharToMultiByte(CP_ACP, 0, character, static_cast<int>(units), out.data(),
                               static_cast<int>(out.size()), nullptr, nullptr);
}

bool Exact(const wchar_t* character, std::size_t units) {
    std::array<char, 8> bytes{};
    return WideToCodePage(character, units, bytes.data(), bytes.size()) > 0;
}

// Every character of the wide command line, for a text that is not a tail of it.
bool WholeLineFits(const wchar_t* wide, std::size_t units) {
    for (std::size_t i = 0; i < units;) {
        const std::size_t step = CharacterUnits(wide, i, units);
        if (!Exact(wide + i, step)) return false;
        i += step;
    }
    return true;
}

}  // namespace

int WideToCodePage(const wchar_t* text, std::size_t count, char* out, std::size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    if (count == 0) return 0;
    // WC_NO_BEST_FIT_CHARS turns a look-alike (a for ā) into the default character, which
    // lpUsedDefaultChar then reports. A UTF-8 code page holds every character and takes
    // neither; only a lone surrogate fails there, through WC_ERR_INVALID_CHARS.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(
        CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text, static_cast<int>(count),
        out, static_cast<int>(size - 1), nullptr, utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) {
        out[0] = '\0';
        return -1;
    }
    out[n] = '\0';
    return n;
}

bool CommandLineSpanFits(const char* text, std::size_t begin, std::size_t end) {
    if (begin >= end) return true;
    const wchar_t* wide = GetCommandLineW();
    const std::size_t units = std::wcslen(wide);
    const std::size_t length = std::strlen(text);
    // The text is the tail of the 8-bit command line, which the system made from the UTF-16
    // one character by character: walk back from the end until the characters give as many
    // bytes as the text holds. Where that ends is the text's first character.
    std::size_t start = units;
    std::size_t bytes = 0;
    std::array<char, 8> own{};
    while (bytes < length && start > 0) {
        std::size_t step = 1;
        if (start >= 2 && IS_LOW_SURROGATE(wide[start - 1]) && IS_HIGH_SURROGATE(wide[start - 2])) {
            step = 2;
        }
        start -= step;
        const int n = SystemBytes(wide + start, step, own);
        if (n <= 0) return WholeLineFits(wide, units);
        bytes += static_cast<std::size_t>(n);
    }
    if (bytes != length) return WholeLineFits(wide, units);
    // Forward again: each character must give the text's own bytes (else the text is not this
    // command line's tail), and each one that reaches into the span must fit exactly.
    std::size_t at = 0;
    for (std::size_t i = start; i < units && at < end;) {
        const std::size_t step = CharacterUnits(wide, i, units);
        const int n = SystemBytes(wide + i, step, own);
        if (n <= 0 || at + static_cast<std::size_t>(n) > length ||
            std::memcmp(own.data(), text + at, static_cast<std::size_t>(n)) != 0) {
            return WholeLineFits(wide, units);
        }
        at += static_cast<std::size_t>(n);
        if (at > begin && !Exact(wide + i, step)) return false;
        i += step;
    }
    return true;
}

bool Utf8ToCodePage(std::string_view utf8, PathBuffer& out) {
    out[0] = '\0';
    if (utf8.empty()) return true;
    // A name needs at most as many UTF-16 units as it has UTF-8 bytes; letters outside ASCII
    // take two or three of those bytes each, and one byte each in an 8-bit code page, so a
    // name that fits fileName may come as up to three times its length.
    std::array<wchar_t, 3 * kMaxPath> wide{};
    if (utf8.size() >= wide.size()) return false;
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), wide.data(),
                                          static_cast<int>(wide.size()));
    if (units <= 0) return false;
    return WideToCodePage(wide.data(), static_cast<std::size_t>(units), out.data(), out.size()) >=
           0;
}

}  // namespace zarnek::settings
