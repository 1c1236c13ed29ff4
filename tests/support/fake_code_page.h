// A code page for the settings tests and the fuzz targets: Latin-1 for UTF-8 names, and the
// bytes of a command line that stand for characters the code page could not hold.
#pragma once

#include <string>

namespace zarnek::fake {

struct CodePage {
    // Bytes that the command line's 8-bit text shows in place of a character it could not hold,
    // as Windows puts '?' there: a span holding one of them does not fit.
    std::string unheld;
};

extern CodePage codePage;

}  // namespace zarnek::fake
