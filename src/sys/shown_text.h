// Bytes of outside origin (names, words, replies) as they can be shown on one line.
#pragma once

#include <string>
#include <string_view>

namespace zarnek::sys {

inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// Writes the four characters \xHH for `b` at `p` and returns what follows them: no allocation,
// so that the trace can use it in its fixed buffers and at a stop.
inline char* PutHexEscape(char* p, unsigned char b) {
    *p++ = '\\';
    *p++ = 'x';
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0x0F];
    return p;
}

// `text` as it can be shown on one line of the caller's terminal: control bytes as \xHH
// escapes (POSIX: also bytes that are no UTF-8, the C1 controls, and \\ for the backslash;
// Win32: code-page text as it is, since a backslash is part of most names there).
std::string ShownText(std::string_view text);

}  // namespace zarnek::sys
