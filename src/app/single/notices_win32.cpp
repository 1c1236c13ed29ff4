// Notices on Win32: topmost message boxes owned by the program's active window.
#include <windows.h>

#include <string>

#include "app/single/notices.h"

namespace zarnek::app {

namespace {

constexpr UINT kErrorBox = MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST;
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION | MB_TOPMOST;
constexpr UINT kInformationBox = MB_OK | MB_ICONINFORMATION | MB_TOPMOST;
// Pins the combined flags at compile time: the error box is 0x30 for the icon plus 0x40000 for
// topmost.
static_assert(kErrorBox == 0x40030 && kQuestionBox == 0x40024 && kInformationBox == 0x40040);
// PresentNotice hands back MessageBoxA's result untranslated, which works only while these values
// agree.
static_assert(kAnswerYes == IDYES && kAnswerNo == IDNO);

UINT BoxStyle(NoticeStyle style) {
    switch (style) {
        case NoticeStyle::Question:
            return kQuestionBox;
        case NoticeStyle::Information:
            return kInformationBox;
        case NoticeStyle::Error:
            break;
    }
    return kErrorBox;
}

}  // namespace

// The detail is not shown in the box. MessageBoxA returns 0 when it fails, which ShowNotice
// records as "no" for the question.
int PresentNotice(const NoticeEntry& notice) {
    const std::string caption(kProgramTitle);
    return MessageBoxA(GetActiveWindow(), notice.text, caption.c_str(), BoxStyle(notice.style));
}

}  // namespace zarnek::app
