// The progress window on Windows: the modeless dialog "ProgressDlg" with a progress bar that the
// transfer moves while it keeps the program's only thread busy.
#include <windows.h>
// The common controls build on the types that windows.h declares.
#include <commctrl.h>

#include <algorithm>

#include "ui/instance_win32.h"
#include "ui/progress.h"
#include "ui/progress_report.h"

namespace zarnek {

namespace {

bool hidden = false;  // --quiet
HWND progressWindow = nullptr;
HWND progressBar = nullptr;
// Where the bar's fill ended when it was last moved, and how far it must grow before it is
// moved again: once its fill has grown by a third of the bar's height, half a chunk of the
// classic bar (which fills in chunks two thirds of its height wide), or has reached the end.
// Every move is a paint (Wine's bar paints itself at PBM_SETPOS), and each paint costs most of a
// millisecond under Wine, for a picture that between two chunk edges stays the same: a chunk
// shows at most half a chunk late, some 30 moves a download instead of 100.
int paintedFill = 0;
int fillStep = 1;
int fillWidth = 100;

constexpr int kBarMargin = 14;
constexpr int kBarHeight = 20;

// Nothing pumps messages while the window is open, so the WM_PAINT that the platform queues
// would never be handled: paint now, the frame and every child included.
void PaintNow(HWND window) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

namespace ui {

void PreparePass(bool quiet) {
    hidden = quiet;
    // Registers the common control classes; the up-down control of the first settings dialog
    // is already there, because importing this call makes comctl32 register its classes when
    // the program starts.
    InitCommonControls();
}

void ForgetProgressDisplay() {
    progressWindow = nullptr;
    progressBar = nullptr;
}

void OpenProgress() {
    // --quiet shows nothing: the window stays none, and the calls below do nothing.
    if (hidden) {
        ForgetProgressDisplay();
        return;
    }
    // No owner and no dialog procedure: the window handles no input and no command.
    progressWindow = CreateDialogParamA(ui::instanceHandle, "ProgressDlg", nullptr, nullptr, 0);
    RECT client{};
    GetClientRect(progressWindow, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    progressBar = CreateWindowExA(0, PROGRESS_CLASSA, "Downloading", WS_CHILD | WS_VISIBLE,
                                  kBarMargin, height / 2, width - 2 * kBarMargin, kBarHeight,
                                  progressWindow, nullptr, ui::instanceHandle, nullptr);
    SendMessageA(progressBar, PBM_SETPOS, 0, 0);
    SendMessageA(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // Inside the bar's one-pixel frame.
    RECT bar{};
    GetClientRect(progressBar, &bar);
    fillWidth = std::max(1, static_cast<int>(bar.right - bar.left) - 2);
    fillStep = std::max(1, static_cast<int>(bar.bottom - bar.top - 2) / 3);
    paintedFill = 0;
    // Sent to a missing window, both calls do nothing: a transfer without a window goes on.
    PaintNow(progressWindow);
}

void SetProgress(std::int32_t percent) {
    ui::ReportProgress(percent);
    // No window (--quiet, or one that could not be made): nothing to move.
    if (progressBar == nullptr) return;
    // The bar keeps the position within its range, so above 100 shows as full. The transfer
    // reports after every 128-byte block: most reports leave the fill where it is.
    const int fill = MulDiv(percent > 100 ? 100 : percent, fillWidth, 100);
    if (fill == paintedFill || (fill - paintedFill < fillStep && fill < fillWidth)) return;
    paintedFill = fill;
    SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    // Where PBM_SETPOS only invalidates the bar, paint it at once; where it has painted, there
    // is nothing left to paint.
    UpdateWindow(progressBar);
}

void CloseProgress() {
    ui::ReportProgressEnd();
    // The bar went with its parent; the second call finds nothing left to destroy. The handles
    // keep their values until the next OpenProgress.
    DestroyWindow(progressWindow);
    DestroyWindow(progressBar);
}

}  // namespace ui

}  // namespace zarnek
