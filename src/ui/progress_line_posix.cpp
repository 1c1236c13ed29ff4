// The progress bar's line on stderr: ended before anything else is written to stderr.
#include "ui/progress_line_posix.h"

#include <cstdio>

namespace zarnek::ui {

bool progressLineOpen = false;

void EndProgressLine() {
    if (!progressLineOpen) return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    progressLineOpen = false;
}

}  // namespace zarnek::ui
