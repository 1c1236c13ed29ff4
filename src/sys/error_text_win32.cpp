// The system's words for a Win32 error code, as FormatMessage gives them.
#include <windows.h>

#include <array>

#include "sys/error_text.h"

namespace zarnek::sys {

std::string ErrorText(unsigned long code) {
    std::array<char, 256> text{};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text.data(),
                             static_cast<DWORD>(text.size()), nullptr);
    // FormatMessage ends its text with ".\r\n" (sometimes a space before the line end).
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.')) {
        --n;
    }
    if (n == 0) return "error " + std::to_string(code);
    return std::string(text.data(), n);
}

}  // namespace zarnek::sys
