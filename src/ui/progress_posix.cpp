// The progress display on POSIX: a bar on stderr while it is a terminal, nothing otherwise.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ui/progress.h"
#include "ui/progress_line_posix.h"
#include "ui/progress_report.h"

namespace zarnek {

namespace {

bool hidden = false;  // --quiet
bool shown = false;
int lastPercent = -1;

}  // namespace

namespace ui {

// A terminal needs no preparation before the bar is drawn; the pass only says whether it is
// quiet.
void PreparePass(bool quiet) { hidden = quiet; }

void ForgetProgressDisplay() { shown = false; }

void OpenProgress() {
    shown = !hidden && isatty(STDERR_FILENO) != 0;
    lastPercent = -1;
    SetProgress(0);
}

void SetProgress(std::int32_t percent) {
    ui::ReportProgress(percent);
    if (!shown) return;
    const int p = std::clamp<int>(percent, 0, 100);
    // A notice ended the line: the bar is drawn afresh on the next one.
    if (p == lastPercent && ui::progressLineOpen) return;
    lastPercent = p;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    const int filled = p * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\rDownloading... [%s] %3d%%", bar, p);
    std::fflush(stderr);
    ui::progressLineOpen = true;
}

void CloseProgress() {
    ui::ReportProgressEnd();
    if (!shown) return;
    ui::EndProgressLine();
    shown = false;
}

}  // namespace ui

}  // namespace zarnek
