// Test-only Win32 driver: finds the program's message boxes by caption, prints what each shows
// (text, buttons, default button, icon, topmost) and answers it, one line per box.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* IconName(HWND box) {
    // The box's icon is a shared system icon: the same handle that LoadIcon gives here.
    HWND icon = GetDlgItem(box, 20);
    if (!icon) return "none";
    const auto shown = reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0));
    struct Known {
        LPCSTR id;
        const char* name;
    };
    const Known known[] = {{IDI_EXCLAMATION, "exclamation"},
                           {IDI_QUESTION, "question"},
                           {IDI_ASTERISK, "information"},
                           {IDI_HAND, "error"}};
    for (const auto& k : known) {
        if (LoadIconA(nullptr, k.id) == shown) return k.name;
    }
    return "other";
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

}  // namespace

int main(int argc, char** argv) {
    // zarnek-windriver boxes CAPTION ANSWER COUNT TIMEOUT_S
    //   ANSWER: yes, no or enter (Enter on the default button); OK boxes are always closed
    //   with OK.
    if (argc != 6 || std::strcmp(argv[1], "boxes") != 0) {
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
            Sleep(200);  // let the box finish drawing, as a person would
            const bool yesNo = GetDlgItem(box, IDYES) != nullptr;
            const LRESULT def = SendMessageA(box, DM_GETDEFID, 0, 0);
            const bool topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            std::printf("box caption=\"%s\" text=\"%s\" buttons=%s default=%d icon=%s topmost=%d\n",
                        Text(box).c_str(), Text(GetDlgItem(box, 0xFFFF)).c_str(),
                        yesNo ? "yes,no" : "ok",
                        HIWORD(def) == DC_HASDEFID ? static_cast<int>(LOWORD(def)) : 0,
                        IconName(box), topmost ? 1 : 0);
            std::fflush(stdout);
            int id = IDOK;
            if (yesNo) id = answer == "yes" ? IDYES : IDNO;
            if (yesNo && answer == "enter") {
                id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
            }
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
            answered.push_back(box);
        }
        Sleep(50);
    }
    return static_cast<int>(answered.size()) == count ? 0 : 1;
}
