// Test-only Win32 driver: finds the program's windows by caption, reads, sets and clicks their
// controls, reads the progress bar from the screen and answers message boxes, printing one line
// per event for the test to compare.
#include <windows.h>
// The common controls and the process snapshots build on the types that windows.h declares.
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

BOOL CALLBACK FindIcon(HWND w, LPARAM param) {
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0 && (GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HWND*>(param) = w;
        return FALSE;
    }
    return TRUE;
}

// Draws `icon` over `background` into a 32x32 bitmap and returns its pixels.
std::vector<COLORREF> Render(HICON icon, COLORREF background) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, brush);
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) pixels.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(brush);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The box's icon is the static of type SS_ICON (Windows numbers it 20, Wine 1088). Its icon
// handle belongs to the program's process, so the icon is told by what the screen shows there,
// against each system icon drawn here on the same background.
const char* IconName(HWND box) {
    HWND icon = nullptr;
    EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&icon));
    if (!icon) return "none";
    RECT r{};
    GetWindowRect(icon, &r);
    HDC screen = GetDC(nullptr);
    std::vector<COLORREF> shown;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) shown.push_back(GetPixel(screen, r.left + x, r.top + y));
    ReleaseDC(nullptr, screen);
    struct Known {
        LPCSTR id;
        const char* name;
    };
    const Known known[] = {{IDI_EXCLAMATION, "exclamation"},
                           {IDI_QUESTION, "question"},
                           {IDI_ASTERISK, "information"},
                           {IDI_HAND, "error"}};
    const char* best = "other";
    std::size_t fewest = shown.size() / 10;  // a match leaves hardly a pixel different
    for (const auto& k : known) {
        const auto drawn = Render(LoadIconA(nullptr, k.id), shown.front());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) differ += drawn[i] != shown[i];
        if (differ < fewest) {
            fewest = differ;
            best = k.name;
        }
    }
    return best;
}

// The button that Enter presses: the one drawn as the default push button. (Wine's boxes answer
// DM_GETDEFID with IDOK whatever their buttons.)
int DefaultButton(HWND box) {
    for (int id : {IDOK, IDYES, IDNO, IDCANCEL}) {
        HWND button = GetDlgItem(box, id);
        if (button && (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            return id;
        }
    }
    return 0;
}

std::string Text(HWND w) {
    char buf[1024] = {};
    GetWindowTextA(w, buf, sizeof buf);
    std::string out;
    for (const char* p = buf; *p; ++p) out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    return out;
}

BOOL CALLBACK Collect(HWND w, LPARAM param) {
    auto* found = reinterpret_cast<std::vector<HWND>*>(param);
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) found->push_back(w);
    return TRUE;
}

// Prints what a message box shows and answers it: yes, no, or enter (the default button); an
// OK box is always closed with OK.
void AnswerBox(HWND box, const std::string& answer) {
    Sleep(200);  // let the box finish drawing, as a person would
    const bool yesNo = GetDlgItem(box, IDYES) != nullptr;
    const int defaultId = DefaultButton(box);
    std::printf("box caption=\"%s\" text=\"%s\" buttons=%s default=%d icon=%s\n", Text(box).c_str(),
                Text(GetDlgItem(box, 0xFFFF)).c_str(), yesNo ? "yes,no" : "ok", defaultId,
                IconName(box));
    std::fflush(stdout);
    int id = IDOK;
    if (yesNo) id = answer == "yes" ? IDYES : IDNO;
    if (yesNo && answer == "enter" && defaultId != 0) id = defaultId;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

int RunBoxes(int argc, char** argv) {
    // zarnek-windriver boxes CAPTION ANSWER COUNT TIMEOUT_S
    //   ANSWER: yes, no or enter (Enter on the default button); OK boxes are always closed
    //   with OK.
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: zarnek-windriver boxes CAPTION yes|no|enter COUNT TIMEOUT_S\n");
        return 2;
    }
    const std::string caption = argv[2];
    const std::string answer = argv[3];
    const int count = std::atoi(argv[4]);
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atoi(argv[5])) * 1000u;
    std::vector<HWND> answered;
    while (static_cast<int>(answered.size()) < count &&
           static_cast<LONG>(GetTickCount() - deadline) < 0) {
        std::vector<HWND> boxes;
        EnumWindows(Collect, reinterpret_cast<LPARAM>(&boxes));
        for (HWND box : boxes) {
            if (Text(box) != caption) continue;
            bool seen = false;
            for (HWND a : answered) seen = seen || a == box;
            if (seen) continue;
            AnswerBox(box, answer);
            answered.push_back(box);
        }
        Sleep(50);
    }
    return static_cast<int>(answered.size()) == count ? 0 : 1;
}

// ---- steps: one per line on stdin, fields separated by tabs -------------------------------
//
//   wait CAPTION [S]       wait for a visible window; later control steps address it
//   gone CAPTION [S]       wait until no such window is visible
//   windows                every visible top-level window, and the foreground one
//   peek CAPTION           a window and its children, read without a message to the program
//   controls               the children of the window: id, class, text, enabled, style, rect,
//                          a list's selection; then the control that has the focus
//   control ID | items ID  one control; a list's items
//   rows ID                a list view's rows, every cell; each column's width and widest cell
//   frame                  the window's rectangle and the screen's work area
//   settext ID TEXT        set a field's text as if typed (the program's EN_CHANGE runs)
//   settextw ID UTF8       the same with a UTF-8 text set as UTF-16, for any character
//   select ID INDEX        pick a list item (CB_SETCURSEL, then CBN_SELCHANGE to the dialog)
//   key ID up|down         an arrow key in a control
//   click ID | esc | closebox | close   a button (not when disabled), Esc, the title bar's
//                          close box, WM_CLOSE
//   box CAPTION ANSWER [S] wait for a message box, print it and answer it (yes, no, enter)
//   watch PROGRESS BOX ANSWER [S]   follow the progress window and its bar until a box comes
//   icons EXE NAME         the images of a program's icon group NAME
//   sleep MS | quit

// How long a message to the program's dialogs may take: they run a modal loop, so a message
// that gets no answer in this time means the program is busy elsewhere.
constexpr UINT kReplyMs = 5000;

// Quotes a text for the output: a double quote, a backslash and every byte outside printable
// ASCII are escaped, so that one event stays one line.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ClassOf(HWND w) {
    char cls[128] = {};
    GetClassNameA(w, cls, sizeof cls);
    return cls;
}

// The text of another process's control. WM_GETTEXT is carried across processes; it needs the
// program to be in a message loop, as its dialogs and boxes are.
bool ControlText(HWND w, std::string& text) {
    char buf[1024] = {};
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL,
                             kReplyMs, &got)) {
        return false;
    }
    text.assign(buf, got < sizeof buf ? got : sizeof buf - 1);
    return true;
}

// A list item's text. Asked across processes, CB_GETLBTEXT comes back as UTF-16 whichever form
// is used, so it is asked in the W form and turned into 8-bit text here.
std::string ListItem(HWND list, int index) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0, SMTO_NORMAL,
                             kReplyMs, &length) ||
        static_cast<LONG_PTR>(length) == CB_ERR || length > 1000) {
        return "<none>";
    }
    std::vector<wchar_t> wide(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(wide.data()), SMTO_NORMAL, kReplyMs, &got);
    char narrow[2048] = {};
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

int ListSelection(HWND list) {
    DWORD_PTR selected = 0;
    SendMessageTimeoutA(list, CB_GETCURSEL, 0, 0, SMTO_NORMAL, kReplyMs, &selected);
    return static_cast<int>(static_cast<LONG_PTR>(selected));
}

struct Found {
    std::string caption;
    HWND window = nullptr;
};

BOOL CALLBACK FindVisible(HWND w, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    if (IsWindowVisible(w) && Text(w) == found->caption) {
        found->window = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectVisible(HWND w, LPARAM param) {
    if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(w);
    return TRUE;
}

// A visible top-level window with this caption. The caption of another process's window is
// read without a message, so this works while the program pumps none.
HWND FindByCaption(const std::string& caption) {
    Found found{caption, nullptr};
    EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        out.push_back(w);
    }
    return out;
}

// A window's rectangle in the client coordinates of its parent.
RECT RectIn(HWND w, HWND parent) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The bar's fill as seen on the screen: the share of its inner width, along its middle row,
// up to the last pixel in the highlight colour that the bar is drawn in. While the program runs
// a transfer it answers no message, so the bar is read from the screen, not asked.
struct BarReading {
    int fill = 0;
    int width = 0;
    int percent = 0;
};

BarReading ReadBar(HWND bar) {
    RECT r{};
    GetWindowRect(bar, &r);
    BarReading out;
    // Leave the sunken border out.
    const int left = r.left + 2;
    const int right = r.right - 2;
    const int y = (r.top + r.bottom) / 2;
    out.width = right - left;
    if (out.width <= 0) return out;
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    HDC screen = GetDC(nullptr);
    for (int x = left; x < right; ++x) {
        if (GetPixel(screen, x, y) == highlight) out.fill = x - left + 1;
    }
    ReleaseDC(nullptr, screen);
    out.percent = (out.fill * 100 + out.width / 2) / out.width;
    return out;
}

// Whether a control's text has been drawn: a pixel along its middle row that is not the
// dialog's background colour.
bool Inked(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    const int y = (r.top + r.bottom) / 2;
    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    HDC screen = GetDC(nullptr);
    bool inked = false;
    for (int x = r.left; x < r.right && !inked; ++x) inked = GetPixel(screen, x, y) != background;
    ReleaseDC(nullptr, screen);
    return inked;
}

HWND FindBar(HWND window) {
    for (HWND w : Children(window)) {
        if (ClassOf(w) == PROGRESS_CLASSA) return w;
    }
    return nullptr;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

DWORD Seconds(const std::vector<std::string>& f, std::size_t i, int fallback) {
    return static_cast<DWORD>(f.size() > i ? std::atoi(f[i].c_str()) : fallback) * 1000u;
}

bool Expired(DWORD start, DWORD limit) { return GetTickCount() - start >= limit; }

// The window that the control steps address: the one of the last wait.
HWND currentWindow = nullptr;

HWND Control(const std::string& id, std::string& error) {
    HWND w = currentWindow != nullptr ? GetDlgItem(currentWindow, std::atoi(id.c_str())) : nullptr;
    if (w == nullptr) error = "no control " + id;
    return w;
}

void PrintControl(HWND w) {
    const std::string cls = ClassOf(w);
    std::string text;
    if (!ControlText(w, text)) text = Text(w);
    const RECT r = RectIn(w, currentWindow);
    std::printf(
        "control id=%d class=%s text=%s enabled=%d visible=%d style=0x%08lx "
        "rect=%ld,%ld,%ld,%ld",
        static_cast<int>(static_cast<short>(GetDlgCtrlID(w))), cls.c_str(), Quote(text).c_str(),
        IsWindowEnabled(w) ? 1 : 0, IsWindowVisible(w) ? 1 : 0,
        static_cast<unsigned long>(GetWindowLongA(w, GWL_STYLE)), r.left, r.top, r.right - r.left,
        r.bottom - r.top);
    if (cls == "ComboBox") {
        const int selected = ListSelection(w);
        std::printf(" selected=%d", selected);
        if (selected >= 0) std::printf(" selection=%s", Quote(ListItem(w, selected)).c_str());
    }
    std::printf("\n");
}

// Watches a transfer until a message box with the given caption comes: the progress window's
// appearance and text, the bar's readings as they change, its disappearance, and whether it
// is still there when the box comes; then answers the box.
bool Watch(const std::vector<std::string>& f, std::string& error) {
    // watch PROGRESS_CAPTION BOX_CAPTION ANSWER SECONDS
    if (f.size() < 4) {
        error = "usage: watch PROGRESS_CAPTION BOX_CAPTION ANSWER [SECONDS]";
        return false;
    }
    const DWORD start = GetTickCount();
    const DWORD limit = Seconds(f, 4, 60);
    HWND shown = nullptr;
    HWND measured = nullptr;
    bool inked = false;
    int lastPercent = -1;
    while (!Expired(start, limit)) {
        HWND progress = FindByCaption(f[1]);
        if (progress != shown) {
            if (shown != nullptr) std::printf("progress gone\n");
            if (progress != nullptr) {
                std::string text;
                for (HWND w : Children(progress)) {
                    if (ClassOf(w) == "Static") text = Text(w);
                }
                std::printf("progress shown caption=%s text=%s\n", Quote(f[1]).c_str(),
                            Quote(text).c_str());
            }
            shown = progress;
            lastPercent = -1;
            inked = false;
        }
        if (progress != nullptr) {
            // The window is drawn while the program pumps no messages, or never.
            for (HWND w : Children(progress)) {
                if (!inked && ClassOf(w) == "Static" && Inked(w)) {
                    std::printf("progress text drawn\n");
                    inked = true;
                }
            }
            HWND bar = FindBar(progress);
            if (bar != nullptr && bar != measured) {
                RECT client{};
                GetClientRect(progress, &client);
                const RECT r = RectIn(bar, progress);
                std::printf("bar rect=%ld,%ld,%ld,%ld client=%ldx%ld\n", r.left, r.top,
                            r.right - r.left, r.bottom - r.top, client.right, client.bottom);
                measured = bar;
            }
            const BarReading reading = bar != nullptr ? ReadBar(bar) : BarReading{};
            // A box that came up meanwhile may cover the bar, and a window that has gone shows
            // what lay behind it: such a reading is not the bar's.
            const bool covered = FindByCaption(f[2]) != nullptr || !IsWindowVisible(progress);
            if (!covered && reading.percent != lastPercent) {
                std::printf("bar percent=%d fill=%d width=%d\n", reading.percent, reading.fill,
                            reading.width);
                lastPercent = reading.percent;
            }
        }
        std::fflush(stdout);
        if (HWND box = FindByCaption(f[2]); box != nullptr && ClassOf(box) == "#32770") {
            std::printf("progress %s at the box\n",
                        FindByCaption(f[1]) != nullptr ? "present" : "absent");
            AnswerBox(box, f[3]);
            // The answer is posted; wait until the box has gone, so that a later step does
            // not find it again.
            while (IsWindow(box) && !Expired(start, limit)) Sleep(20);
            return true;
        }
        Sleep(20);
    }
    error = "no box " + f[2];
    return false;
}

// follow CAPTION [SECONDS]: a window whose program pumps its messages (the progress window of
// a --ports command), read until it has gone: each text of its controls and the position of
// its progress bar, printed whenever one changes.
bool Follow(const std::vector<std::string>& f, std::string& error) {
    const std::string caption = f.size() > 1 ? f[1] : "";
    const DWORD start = GetTickCount();
    const DWORD limit = Seconds(f, 2, 120);
    HWND window = nullptr;
    while ((window = FindByCaption(caption)) == nullptr) {
        if (Expired(start, limit)) {
            error = "no window " + Quote(caption);
            return false;
        }
        Sleep(20);
    }
    std::map<HWND, std::string> texts;
    std::map<HWND, LRESULT> positions;
    while (IsWindow(window) && IsWindowVisible(window)) {
        for (HWND w : Children(window)) {
            const int id = static_cast<int>(static_cast<short>(GetDlgCtrlID(w)));
            DWORD_PTR result = 0;
            if (ClassOf(w) == "msctls_progress32") {
                if (SendMessageTimeoutA(w, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 500, &result) != 0 &&
                    (positions.count(w) == 0 || positions[w] != static_cast<LRESULT>(result))) {
                    positions[w] = static_cast<LRESULT>(result);
                    std::printf("follow bar pos=%ld\n", static_cast<long>(result));
                }
                continue;
            }
            char buf[512] = {};
            if (SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                                    SMTO_ABORTIFHUNG, 500, &result) == 0) {
                continue;
            }
            if (texts.count(w) == 0 || texts[w] != buf) {
                texts[w] = buf;
                std::printf("follow id=%d text=%s\n", id, Quote(buf).c_str());
            }
        }
        std::fflush(stdout);
        if (Expired(start, limit)) {
            error = "still there";
            return false;
        }
        Sleep(20);
    }
    std::printf("follow gone\n");
    return true;
}

// Runs one step; false with `error` set when it could not be done.
bool RunStep(const std::vector<std::string>& f, std::string& error) {
    const std::string& step = f[0];
    if (step == "wait") {
        // wait CAPTION [SECONDS]: makes the window the one that later steps address.
        const DWORD start = GetTickCount();
        while ((currentWindow = FindByCaption(f.size() > 1 ? f[1] : "")) == nullptr) {
            if (Expired(start, Seconds(f, 2, 30))) {
                error = "no window " + Quote(f.size() > 1 ? f[1] : "");
                return false;
            }
            Sleep(50);
        }
        Sleep(200);  // let it finish drawing, as a person would
        RECT client{};
        GetClientRect(currentWindow, &client);
        std::printf("window caption=%s class=%s client=%ldx%ld\n",
                    Quote(Text(currentWindow)).c_str(), ClassOf(currentWindow).c_str(),
                    client.right, client.bottom);
        return true;
    }
    if (step == "gone") {
        // gone CAPTION [SECONDS]
        const DWORD start = GetTickCount();
        while (FindByCaption(f.size() > 1 ? f[1] : "") != nullptr) {
            if (Expired(start, Seconds(f, 2, 30))) {
                error = "still there";
                return false;
            }
            Sleep(50);
        }
        std::printf("gone caption=%s\n", Quote(f.size() > 1 ? f[1] : "").c_str());
        return true;
    }
    if (step == "sleep") {
        Sleep(static_cast<DWORD>(f.size() > 1 ? std::atoi(f[1].c_str()) : 0));
        return true;
    }
    if (step == "watch") return Watch(f, error);
    if (step == "follow") return Follow(f, error);
    if (step == "box") {
        // box CAPTION ANSWER [SECONDS]
        const DWORD start = GetTickCount();
        for (;;) {
            HWND box = FindByCaption(f.size() > 1 ? f[1] : "");
            if (box != nullptr && ClassOf(box) == "#32770") {
                AnswerBox(box, f.size() > 2 ? f[2] : "enter");
                while (IsWindow(box) && !Expired(start, Seconds(f, 3, 60))) Sleep(20);
                return true;
            }
            if (Expired(start, Seconds(f, 3, 60))) {
                error = "no box";
                return false;
            }
            Sleep(50);
        }
    }
    if (step == "windows") {
        // Every visible top-level window: what a person would see.
        std::vector<HWND> all;
        EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&all));
        for (HWND w : all) {
            RECT r{};
            GetWindowRect(w, &r);
            std::printf("top class=%s caption=%s rect=%ld,%ld,%ld,%ld\n", ClassOf(w).c_str(),
                        Quote(Text(w)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        std::printf("foreground caption=%s\n", Quote(Text(GetForegroundWindow())).c_str());
        return true;
    }
    if (step == "icons") {
        // icons EXE NAME: the images of an icon group in a program's resources, found by NAME as
        // LoadIcon finds it for the window class (resource names match without regard to case).
        const std::string exe = f.size() > 1 ? f[1] : "";
        const std::string name = f.size() > 2 ? f[2] : "";
        HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC group =
            module != nullptr ? FindResourceA(module, name.c_str(), RT_GROUP_ICON) : nullptr;
        const auto* dir = group != nullptr
                              ? static_cast<const BYTE*>(LockResource(LoadResource(module, group)))
                              : nullptr;
        if (dir == nullptr) {
            if (module != nullptr) FreeLibrary(module);
            error = "no icon group " + name;
            return false;
        }
        // The group's header: reserved, type, count (WORDs); then 14-byte entries: width,
        // height, colours, reserved (BYTEs), planes, bits (WORDs), bytes (DWORD), id (WORD).
        const int count = dir[4] | (dir[5] << 8);
        for (int i = 0; i < count; ++i) {
            const BYTE* e = dir + 6 + 14 * i;
            std::printf("icon %dx%d colours=%d bits=%d\n", e[0] == 0 ? 256 : e[0],
                        e[1] == 0 ? 256 : e[1], e[2], e[6] | (e[7] << 8));
        }
        FreeLibrary(module);
        return true;
    }
    if (step == "peek") {
        // peek CAPTION: the window and its children without a message to the program.
        HWND w = FindByCaption(f.size() > 1 ? f[1] : "");
        if (w == nullptr) {
            error = "no window";
            return false;
        }
        RECT client{};
        GetClientRect(w, &client);
        std::printf("window caption=%s client=%ldx%ld\n", Quote(Text(w)).c_str(), client.right,
                    client.bottom);
        for (HWND c : Children(w)) {
            const RECT r = RectIn(c, w);
            std::printf("child id=%d class=%s text=%s rect=%ld,%ld,%ld,%ld\n",
                        static_cast<int>(static_cast<short>(GetDlgCtrlID(c))), ClassOf(c).c_str(),
                        Quote(Text(c)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        return true;
    }

    // The remaining steps address the window of the last wait.
    if (currentWindow == nullptr || !IsWindow(currentWindow)) {
        error = "no window waited for";
        return false;
    }
    if (step == "frame") {
        // frame: the window's rectangle on the screen and the work area it must stay in.
        RECT r{};
        GetWindowRect(currentWindow, &r);
        RECT work{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        std::printf("frame rect=%ld,%ld,%ld,%ld work=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right,
                    r.bottom, work.left, work.top, work.right, work.bottom);
        return true;
    }
    if (step == "controls") {
        for (HWND w : Children(currentWindow)) PrintControl(w);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(currentWindow, nullptr), &info);
        std::printf("focus id=%d\n",
                    info.hwndFocus != nullptr
                        ? static_cast<int>(static_cast<short>(GetDlgCtrlID(info.hwndFocus)))
                        : 0);
        return true;
    }
    if (step == "esc") {
        // esc: the Esc key where the focus is; the dialog's own loop turns it into IDCANCEL.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(currentWindow, nullptr), &info);
        HWND target = info.hwndFocus != nullptr ? info.hwndFocus : currentWindow;
        PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
        std::printf("pressed esc\n");
        return true;
    }
    if (step == "close") {
        // close: WM_CLOSE, as the system menu's Close or another program sends it.
        PostMessageA(currentWindow, WM_CLOSE, 0, 0);
        std::printf("sent close\n");
        return true;
    }
    if (step == "closebox") {
        // closebox: what the title bar's close box sends.
        PostMessageA(currentWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
        std::printf("pressed closebox\n");
        return true;
    }
    if (f.size() < 2) {
        error = "no control named";
        return false;
    }
    HWND control = Control(f[1], error);
    if (control == nullptr) return false;
    if (step == "control") {
        PrintControl(control);
        return true;
    }
    if (step == "settext") {
        // settext ID TEXT: as if typed; the program sees the change (EN_CHANGE) before the
        // message returns.
        const std::string text = f.size() > 2 ? f[2] : "";
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                 SMTO_NORMAL, kReplyMs, &ignored)) {
            error = "no answer";
            return false;
        }
        PrintControl(control);
        return true;
    }
    if (step == "settextw") {
        // settextw ID UTF8: as settext, but set through the W form, so that characters outside
        // the code page reach the field as they are.
        const std::string text = f.size() > 2 ? f[2] : "";
        std::wstring wide(text.size() + 1, L'\0');
        const int units =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                static_cast<int>(wide.size()));
        wide.resize(static_cast<std::size_t>(units > 0 ? units : 0));
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                                 SMTO_NORMAL, kReplyMs, &ignored)) {
            error = "no answer";
            return false;
        }
        PrintControl(control);
        return true;
    }
    if (step == "select") {
        // select ID INDEX: picks a list item and tells the dialog, as a click in the list does.
        const int index = f.size() > 2 ? std::atoi(f[2].c_str()) : 0;
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_NORMAL,
                            kReplyMs, &ignored);
        SendMessageTimeoutA(currentWindow, WM_COMMAND,
                            MAKEWPARAM(GetDlgCtrlID(control), CBN_SELCHANGE),
                            reinterpret_cast<LPARAM>(control), SMTO_NORMAL, kReplyMs, &ignored);
        PrintControl(control);
        return true;
    }
    if (step == "items") {
        DWORD_PTR count = 0;
        SendMessageTimeoutA(control, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kReplyMs, &count);
        std::printf("items id=%s count=%d", f[1].c_str(), static_cast<int>(count));
        for (int i = 0; i < static_cast<int>(count); ++i) {
            std::printf(" %s", Quote(ListItem(control, i)).c_str());
        }
        std::printf("\n");
        return true;
    }
    if (step == "rows") {
        // rows ID: a list view's rows, each cell's text, read in the program's own memory (a
        // list view's item texts are not carried across processes).
        DWORD pid = 0;
        GetWindowThreadProcessId(control, &pid);
        HANDLE process =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process == nullptr) {
            error = "cannot reach the program's memory";
            return false;
        }
        constexpr SIZE_T kCell = 512;
        void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kCell * sizeof(wchar_t),
                                      MEM_COMMIT, PAGE_READWRITE);
        DWORD_PTR rows = 0;
        SendMessageTimeoutW(control, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, kReplyMs, &rows);
        HWND header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
        DWORD_PTR columns = 0;
        SendMessageTimeoutW(header, HDM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, kReplyMs, &columns);
        std::printf("rows id=%s count=%d\n", f[1].c_str(), static_cast<int>(rows));
        // The widest cell of each column as the list draws it, against the column's width.
        std::vector<long> widest(columns, 0);
        for (int row = 0; remote != nullptr && row < static_cast<int>(rows); ++row) {
            std::printf("row %d", row);
            for (int column = 0; column < static_cast<int>(columns); ++column) {
                LVITEMW item{};
                item.iSubItem = column;
                item.cchTextMax = static_cast<int>(kCell);
                item.pszText =
                    reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
                WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(control, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                    reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, kReplyMs,
                                    &ignored);
                std::vector<wchar_t> wide(kCell + 1, L'\0');
                ReadProcessMemory(process, item.pszText, wide.data(), kCell * sizeof(wchar_t),
                                  nullptr);
                char narrow[2048] = {};
                WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof narrow, nullptr,
                                    nullptr);
                std::printf(" %s", Quote(narrow).c_str());
                // The text is in the program's memory already, where the list measures it.
                DWORD_PTR width = 0;
                SendMessageTimeoutW(control, LVM_GETSTRINGWIDTHW, 0,
                                    reinterpret_cast<LPARAM>(item.pszText), SMTO_NORMAL, kReplyMs,
                                    &width);
                if (static_cast<long>(width) > widest[column])
                    widest[column] = static_cast<long>(width);
            }
            std::printf("\n");
        }
        for (int column = 0; column < static_cast<int>(columns); ++column) {
            DWORD_PTR width = 0;
            SendMessageTimeoutW(control, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0,
                                SMTO_NORMAL, kReplyMs, &width);
            std::printf("column %d width=%ld widest=%ld\n", column, static_cast<long>(width),
                        widest[column]);
        }
        if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        return true;
    }
    if (step == "key") {
        // key ID up|down: an arrow key in the control, as the up-down control takes it.
        const WPARAM key = f.size() > 2 && f[2] == "down" ? VK_DOWN : VK_UP;
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(control, WM_KEYDOWN, key, 1, SMTO_NORMAL, kReplyMs, &ignored);
        SendMessageTimeoutA(control, WM_KEYUP, key, 0xC0000001, SMTO_NORMAL, kReplyMs, &ignored);
        PrintControl(control);
        return true;
    }
    if (step == "click") {
        // click ID: posted, because the command may open a modal dialog that would hold a
        // sent message. A disabled button takes no click, as for a person.
        if (!IsWindowEnabled(control)) {
            std::printf("disabled id=%s\n", f[1].c_str());
            return true;
        }
        PostMessageA(currentWindow, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
        std::printf("clicked id=%s\n", f[1].c_str());
        return true;
    }
    error = "unknown step " + step;
    return false;
}

int RunSteps() {
    // Each line: a step and its fields, separated by tabs. Each step prints its events, then a
    // line "ok STEP" or "fail STEP: why".
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        const std::vector<std::string> f = Split(text);
        if (f[0] == "quit") break;
        std::string error;
        if (RunStep(f, error)) {
            std::printf("ok %s\n", f[0].c_str());
        } else {
            std::printf("fail %s: %s\n", f[0].c_str(), error.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

// The processes now running whose executable is `exe` (any case).
std::set<DWORD> ProcessesNamed(const char* exe) {
    std::set<DWORD> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, exe) == 0) pids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return pids;
}

struct WindowScan {
    const std::set<DWORD>* pids;
    std::set<HWND>* seen;
};

void NoteWindow(HWND w, const WindowScan& scan, const char* kind) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (scan.pids->count(pid) == 0 || !scan.seen->insert(w).second) return;
    char cls[128] = {};
    char text[256] = {};
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, text, sizeof text);
    std::printf("window pid=%lu kind=%s class=\"%s\" text=\"%s\" visible=%d\n",
                static_cast<unsigned long>(pid), kind, cls, text, IsWindowVisible(w) ? 1 : 0);
    std::fflush(stdout);
}

BOOL CALLBACK NoteTopLevel(HWND w, LPARAM param) {
    NoteWindow(w, *reinterpret_cast<const WindowScan*>(param), "top-level");
    return TRUE;
}

int RunWindows(int argc, char** argv) {
    // zarnek-windriver windows EXE STOP_FILE TIMEOUT_S
    //   Watches every process named EXE until STOP_FILE exists (or the time-out), and prints
    //   each process and each window (top-level or message-only) that one of them owns.
    if (argc != 5) {
        std::fprintf(stderr, "usage: zarnek-windriver windows EXE STOP_FILE TIMEOUT_S\n");
        return 2;
    }
    const DWORD start = GetTickCount();
    const DWORD limit = static_cast<DWORD>(std::atoi(argv[4])) * 1000u;
    std::set<DWORD> known;
    std::set<HWND> seen;
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        const bool last = GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES;
        const std::set<DWORD> pids = ProcessesNamed(argv[2]);
        for (const DWORD pid : pids) {
            if (known.insert(pid).second) {
                std::printf("process pid=%lu\n", static_cast<unsigned long>(pid));
                std::fflush(stdout);
            }
        }
        const WindowScan scan{&known, &seen};
        EnumWindows(NoteTopLevel, reinterpret_cast<LPARAM>(&scan));
        for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
             w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr)) {
            NoteWindow(w, scan, "message-only");
        }
        if (last || Expired(start, limit)) break;
        Sleep(5);
    }
    std::printf("end processes=%u windows=%u\n", static_cast<unsigned>(known.size()),
                static_cast<unsigned>(seen.size()));
    return 0;
}

int RunHold(int argc, char** argv) {
    // zarnek-windriver hold PATH read|none STOP_FILE TIMEOUT_S
    //   Opens PATH for reading, shared with other readers (read) or with nobody (none), as
    //   another program that keeps a file open would; prints "held" (or "fail ERROR"), and
    //   closes it once STOP_FILE exists (or at the time-out), printing "released".
    if (argc != 6 || (std::strcmp(argv[3], "read") != 0 && std::strcmp(argv[3], "none") != 0)) {
        std::fprintf(stderr, "usage: zarnek-windriver hold PATH read|none STOP_FILE TIMEOUT_S\n");
        return 2;
    }
    const DWORD share = std::strcmp(argv[3], "read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("fail %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    const DWORD limit = static_cast<DWORD>(std::atoi(argv[5])) * 1000u;
    while (GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES && !Expired(start, limit)) {
        Sleep(20);
    }
    CloseHandle(file);
    std::printf("released\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "boxes") == 0) return RunBoxes(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "windows") == 0) return RunWindows(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "steps") == 0) return RunSteps();
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return RunHold(argc, argv);
    std::fprintf(stderr,
                 "usage: zarnek-windriver boxes CAPTION yes|no|enter COUNT TIMEOUT_S\n"
                 "       zarnek-windriver steps   (steps on stdin, one per line)\n"
                 "       zarnek-windriver windows EXE STOP_FILE TIMEOUT_S\n"
                 "       zarnek-windriver hold PATH read|none STOP_FILE TIMEOUT_S\n");
    return 2;
}
