// The code page on POSIX: names are bytes, handed to open() as they are, so every name fits.
#include <algorithm>

#include "settings/code_page.h"

namespace zarnek::settings {

bool CommandLineSpanFits(const char*, std::size_t, std::size_t) { return true; }

bool Utf8ToCodePage(std::string_view utf8, PathBuffer& out) {
    out[0] = '\0';
    if (utf8.size() >= out.size()) return false;
    *std::copy(utf8.begin(), utf8.end(), out.begin()) = '\0';
    return true;
}

}  // namespace zarnek::settings
