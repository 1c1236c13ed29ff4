// The notice seam as the link reaches it: the numbered notices and the call that shows one,
// through the display that the layer above hands down (run_display.h): the application's table,
// trace, run log and --quiet, or the tests' fake.
#pragma once

namespace zarnek::link {

enum class NoticeKind : int {
    FileOpenFailed = -101,
    PortOpenFailed = -102,
    CradleSetupFailed = -103,
    PortSetupFailed = -104,
    TerminalNotReady = -105,
    RecordRejected = -106,
    RetryQuestion = -107,
    Completed = 1,
};

// The platform's answers to the retry question.
inline constexpr int kAnswerYes = 6;  // IDYES
inline constexpr int kAnswerNo = 7;   // IDNO

// Hands the notice to the display that the layer above installed and returns once it has been
// dealt with. The retry question returns the answer (kAnswerYes, kAnswerNo, or 0 when nobody
// could be asked), and the link sends again on kAnswerYes alone; every other kind returns 1.
int ShowNotice(NoticeKind kind);

}  // namespace zarnek::link
