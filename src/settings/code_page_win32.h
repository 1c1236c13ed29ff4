// The Win32 side of the code-page question, for the Win32 files that read names as UTF-16.
#pragma once

#include <cstddef>

namespace zarnek::settings {

// Converts `count` UTF-16 units to the ANSI code page into `out`, which holds `size` bytes, and
// ends it with a NUL. Returns the number of bytes, or -1 (with `out` empty) when a character has
// no exact form in the code page or the result and its NUL do not fit.
int WideToCodePage(const wchar_t* text, std::size_t count, char* out, std::size_t size);

}  // namespace zarnek::settings
