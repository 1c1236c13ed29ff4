// Whether a file name survives the system's 8-bit code page: the command line and the settings
// file ask here, once per platform. On Windows a character that the ANSI code page cannot hold
// turns into '?' or a look-alike on the way to the "A" calls, which names another file; POSIX
// names are bytes and always survive.
#pragma once

#include <cstddef>
#include <string_view>

#include "settings/settings.h"

namespace zarnek::settings {

// True when bytes [begin, end) of `text`, the command-line text handed to ParseCommandLine (the
// whole text after the program's name, or a tail of it), stand for exactly the characters that
// were typed there.
bool CommandLineSpanFits(const char* text, std::size_t begin, std::size_t end);

// Converts the UTF-8 text `utf8` to the code page into `out`, NUL-terminated. False, with `out`
// empty, when the text is not UTF-8, a character has no exact form in the code page, or the
// result does not fit `out`.
bool Utf8ToCodePage(std::string_view utf8, PathBuffer& out);

}  // namespace zarnek::settings
