// The rack's window on Windows: a list view with a row per port, a totals line and one button,
// Stop while the rack runs and Close after it, sized to its texts and never beyond the work area.
#include <windows.h>
// The common controls build on the types that windows.h declares.
#include <commctrl.h>

#include <string>
#include <vector>

#include "sys/std_streams.h"
#include "ui/instance_win32.h"
#include "ui/rack_view.h"
#include "ui/rack_view_win32.h"

namespace zarnek::ui {

namespace {

constexpr int kListId = 1001;
constexpr int kButtonId = 1002;
constexpr int kTotalsId = 1003;
constexpr const char* kWindowClass = "ZarnekRack";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
// A list view draws a cell's text inset on both sides; a column as wide as the bare text would
// end it in an ellipsis.
constexpr int kCellPadding = 16;
// How often the list is drawn again while the rack runs: a few times a second (ns).
constexpr std::uint64_t kDrawEveryNs = 250'000'000;

struct View {
    HWND window = nullptr;
    HWND list = nullptr;
    HWND totals = nullptr;
    HWND button = nullptr;
    HFONT font = nullptr;
    std::size_t columns = 0;
    std::vector<int> widths;  // each column's width now: only ever grows
    std::vector<RackRow> wanted;
    std::vector<RackRow> shown;
    std::string totalsWanted;
    std::string totalsShown;
    bool pending = false;
    std::uint64_t drawnNs = 0;
    bool stopAsked = false;
    bool finished = false;
    bool closed = false;
};

View view;
bool quietFace = false;  // the last face's --quiet, kept also when no window was made

// What a person does to end the rack: Stop, the close box, the system menu's Close, Esc. While
// the rack runs it asks for a stop; after it, it closes the window.
void Ask() {
    if (view.finished) {
        view.closed = true;
    } else {
        view.stopAsked = true;
    }
}

LRESULT CALLBACK RackWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // IDOK and IDCANCEL are Enter and Esc as IsDialogMessage turns them into commands.
            if (LOWORD(wParam) == kButtonId || LOWORD(wParam) == IDOK ||
                LOWORD(wParam) == IDCANCEL) {
                Ask();
            }
            return 0;
        case WM_CLOSE:
            // The close box and the system menu's Close: never DefWindowProc's DestroyWindow,
            // which would take the window away from a rack still running.
            Ask();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends once this returns: every port's run ends with the job.
            if (wParam != 0 && rackSessionEnds != nullptr) rackSessionEnds();
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

RECT WorkArea() {
    RECT work{};
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return work;
}

int TextWidth(HWND control, const std::string& text) {
    if (text.empty()) return 0;
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

int CellWidth(const std::string& text) {
    return static_cast<int>(SendMessageA(view.list, LVM_GETSTRINGWIDTHA, 0,
                                         reinterpret_cast<LPARAM>(text.c_str()))) +
           kCellPadding;
}

int RowHeight() {
    RECT row{};
    row.left = LVIR_BOUNDS;
    if (SendMessageA(view.list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)) == 0 ||
        row.bottom <= row.top) {
        return 16;
    }
    return row.bottom - row.top;
}

int HeaderHeight() {
    HWND header = reinterpret_cast<HWND>(SendMessageA(view.list, LVM_GETHEADER, 0, 0));
    RECT r{};
    if (header == nullptr || !GetWindowRect(header, &r)) return 20;
    return r.bottom - r.top;
}

// Sizes the window to its texts: as wide as the columns and the totals line need, as tall as
// every row needs, and never beyond the work area, where the list scrolls instead.
void Layout() {
    const RECT work = WorkArea();
    const DWORD style = static_cast<DWORD>(GetWindowLongA(view.window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(view.window, GWL_EXSTYLE));
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int frameW = frame.right - frame.left;
    const int frameH = frame.bottom - frame.top;
    const int edges = 2 * GetSystemMetrics(SM_CXEDGE);
    const int scrollW = GetSystemMetrics(SM_CXVSCROLL);
    const int scrollH = GetSystemMetrics(SM_CYHSCROLL);

    int columnsW = 0;
    for (const int w : view.widths) columnsW += w;
    const int lineH = RowHeight();
    const int totalsW = TextWidth(view.totals, view.totalsWanted);
    const int totalsH = lineH > kButtonHeight ? lineH : kButtonHeight;
    int listW = columnsW + scrollW + edges;
    const int bottomW = totalsW + kMargin + kButtonWidth;
    int clientW = 2 * kMargin + (listW > bottomW ? listW : bottomW);
    if (clientW + frameW > work.right - work.left) clientW = work.right - work.left - frameW;
    listW = clientW - 2 * kMargin;
    // A list narrower than its columns shows a horizontal scroll bar under its rows.
    const int hscroll = columnsW + scrollW + edges > listW ? scrollH : 0;
    const int rows = static_cast<int>(view.wanted.size());
    int listH = HeaderHeight() + rows * lineH + edges + hscroll;
    int clientH = kMargin + listH + kMargin + totalsH + kMargin;
    if (clientH + frameH > work.bottom - work.top) {
        clientH = work.bottom - work.top - frameH;
        listH = clientH - (3 * kMargin + totalsH);
    }
    const int outerW = clientW + frameW;
    const int outerH = clientH + frameH;

    RECT now{};
    GetWindowRect(view.window, &now);
    int left = now.left;
    int top = now.top;
    if (!IsWindowVisible(view.window)) {
        left = work.left + (work.right - work.left - outerW) / 2;
        top = work.top + (work.bottom - work.top - outerH) / 2;
    }
    if (left + outerW > work.right) left = work.right - outerW;
    if (top + outerH > work.bottom) top = work.bottom - outerH;
    if (left < work.left) left = work.left;
    if (top < work.top) top = work.top;
    SetWindowPos(view.window, nullptr, left, top, outerW, outerH, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(view.list, nullptr, kMargin, kMargin, listW, listH, SWP_NOZORDER);
    const int bottomY = kMargin + listH + kMargin;
    SetWindowPos(view.totals, nullptr, kMargin, bottomY + (totalsH - lineH) / 2,
                 clientW - 3 * kMargin - kButtonWidth, lineH, SWP_NOZORDER);
    SetWindowPos(view.button, nullptr, clientW - kMargin - kButtonWidth, bottomY, kButtonWidth,
                 kButtonHeight, SWP_NOZORDER);
}

HWND Child(const char* cls, DWORD style, DWORD exStyle, int id) {
    HWND child =
        CreateWindowExA(exStyle, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, view.window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instanceHandle, nullptr);
    if (child != nullptr && view.font != nullptr) {
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(view.font), FALSE);
    }
    return child;
}

void SetCell(std::size_t row, std::size_t column, const std::string& text) {
    LVITEMA item{};
    item.iSubItem = static_cast<int>(column);
    item.pszText = const_cast<char*>(text.c_str());
    SendMessageA(view.list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
}

// Puts what changed into the controls; true when the window must be laid out again.
bool Apply() {
    bool wider = false;
    for (std::size_t row = 0; row < view.wanted.size(); ++row) {
        for (std::size_t column = 0; column < view.columns; ++column) {
            const std::string& text = view.wanted[row][column];
            if (text == view.shown[row][column]) continue;
            SetCell(row, column, text);
            view.shown[row][column] = text;
            const int width = CellWidth(text);
            if (width > view.widths[column]) {
                view.widths[column] = width;
                SendMessageA(view.list, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width, 0));
                wider = true;
            }
        }
    }
    if (view.totalsWanted != view.totalsShown) {
        SetWindowTextA(view.totals, view.totalsWanted.c_str());
        // The line is as wide as the window; only a longer text can need a wider one.
        wider = wider || view.totalsWanted.size() > view.totalsShown.size();
        view.totalsShown = view.totalsWanted;
    }
    return wider;
}

void Close() {
    if (view.window != nullptr) DestroyWindow(view.window);
    if (view.font != nullptr) DeleteObject(view.font);
    view = View{};
}

}  // namespace

bool OpenRackView(const RackFace& face) {
    Close();
    quietFace = face.quiet;
    if (face.quiet) return false;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RackWindowProc;
    windowClass.hInstance = instanceHandle;
    windowClass.hIcon = LoadIconA(instanceHandle, "ZARNEK");
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // A second rack in the same process finds the class there already.
    RegisterClassA(&windowClass);
    view.window = CreateWindowExA(0, kWindowClass, face.title.c_str(),
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                                  100, 100, nullptr, nullptr, instanceHandle, nullptr);
    if (view.window == nullptr) return false;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        view.font = CreateFontIndirectA(&metrics.lfMessageFont);
    }
    view.list = Child(WC_LISTVIEWA, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER,
                      WS_EX_CLIENTEDGE, kListId);
    view.totals = Child("STATIC", SS_LEFT | SS_NOPREFIX, 0, kTotalsId);
    view.button = Child("BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, kButtonId);
    if (view.list == nullptr || view.totals == nullptr || view.button == nullptr) {
        Close();
        return false;
    }
    SetWindowTextA(view.button, "Stop");
    SendMessageA(view.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                 LVS_EX_FULLROWSELECT);
    while (view.columns < kRackColumns && face.columns[view.columns].title[0] != '\0') {
        const RackColumn& c = face.columns[view.columns];
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<char*>(c.title);
        column.cx = CellWidth(c.title);
        SendMessageA(view.list, LVM_INSERTCOLUMNA, view.columns, reinterpret_cast<LPARAM>(&column));
        view.widths.push_back(column.cx);
        ++view.columns;
    }
    view.wanted.assign(face.rows, RackRow{});
    view.shown.assign(face.rows, RackRow{});
    SendMessageA(view.list, LVM_SETITEMCOUNT, face.rows, 0);
    for (std::size_t row = 0; row < face.rows; ++row) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(row);
        item.pszText = const_cast<char*>("");
        SendMessageA(view.list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    Layout();
    ShowWindow(view.window, SW_SHOWNORMAL);
    UpdateWindow(view.window);
    SetFocus(view.button);
    return true;
}

void SetRackRow(std::size_t row, const RackRow& cells) {
    if (view.window == nullptr || row >= view.wanted.size()) return;
    if (view.wanted[row] == cells) return;
    view.wanted[row] = cells;
    view.pending = true;
}

void SetRackTotals(std::string_view text) {
    if (view.window == nullptr || view.totalsWanted == text) return;
    view.totalsWanted = std::string(text);
    view.pending = true;
}

// Windows has no journal on its standard error: the priority is for the platforms that do.
void RackText(std::string_view port, std::string_view line, sys::Priority /*priority*/) {
    // A console or a redirect sees every port's own text behind its port; else the log has it.
    if (!sys::StreamAvailable(sys::Stream::Err)) return;
    std::string text(port);
    text += ": ";
    text += line;
    sys::WriteStream(sys::Stream::Err, text + "\n");
}

void RackEndedLine(std::string_view line, sys::Priority /*priority*/) {
    // The window's row shows it; a console or a redirect gets the line too, as it comes.
    if (quietFace || !sys::StreamAvailable(sys::Stream::Err)) return;
    std::string text(line);
    sys::WriteStream(sys::Stream::Err, text + "\n");
}

int DrawRackView(std::uint64_t nowNs, bool now) {
    if (view.window == nullptr || !view.pending) return -1;
    if (!now && view.drawnNs != 0 && nowNs - view.drawnNs < kDrawEveryNs) {
        return static_cast<int>((kDrawEveryNs - (nowNs - view.drawnNs) + 999'999) / 1'000'000);
    }
    view.pending = false;
    view.drawnNs = nowNs;
    if (Apply()) Layout();
    return -1;
}

bool PumpRackView() {
    if (view.window == nullptr) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        const bool ours = message.hwnd == view.window || IsChild(view.window, message.hwnd);
        if (ours && message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
            // Esc wherever the focus is in the window; the list view would keep it otherwise.
            Ask();
            continue;
        }
        if (!ours || !IsDialogMessageA(view.window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return view.stopAsked;
}

bool RackStopRequested() { return view.stopAsked; }

void FinishRackView(bool keep) {
    if (view.window == nullptr) return;
    view.finished = true;
    view.pending = true;
    DrawRackView(0, true);
    SetWindowTextA(view.button, "Close");
    if (keep) {
        // Until a person closes it: the messages of this thread are all the program waits for.
        while (!view.closed) {
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) ==
                WAIT_FAILED) {
                break;
            }
            PumpRackView();
        }
    }
    Close();
}

}  // namespace zarnek::ui
