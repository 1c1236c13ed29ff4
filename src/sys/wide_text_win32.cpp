// Text between the program's 8-bit forms and UTF-16, through the system's own conversions.
#include "sys/wide_text_win32.h"

namespace zarnek::sys {

std::wstring WideText(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    // This call only measures; since the length is passed explicitly, no terminating NUL is
    // counted: the UTF-8 bytes C3 A9 give n = 1.
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed measurement gives n = 0, so the caller gets an empty string.
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string NarrowText(std::wstring_view text, UINT codePage) {
    // A length of zero is an error to WideCharToMultiByte, so empty text returns before it.
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // CP_UTF8 requires both default-character arguments to be null.
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

}  // namespace zarnek::sys
