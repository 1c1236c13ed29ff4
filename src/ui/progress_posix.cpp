// The progress display on POSIX: a bar on stderr while it is a terminal, nothing otherwise.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "link/progress_sink.h"

namespace zarnek::link {

namespace {

bool shown = false;
int lastPercent = -1;

}  // namespace

void OpenProgress() {
    shown = isatty(STDERR_FILENO) != 0;
    lastPercent = -1;
    SetProgress(0);
}

void SetProgress(std::int32_t percent) {
    if (!shown) return;
    const int p = std::clamp<int>(percent, 0, 100);
    if (p == lastPercent) return;
    lastPercent = p;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    const int filled = p * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\rDownloading... [%s] %3d%%", bar, p);
    std::fflush(stderr);
}

void CloseProgress() {
    if (!shown) return;
    std::fputs("\n", stderr);
    shown = false;
}

}  // namespace zarnek::link
