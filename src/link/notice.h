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

// Shows the notice and waits until the user closes it. The retry question returns the answer
// unchanged (6 for Yes, 7 for No, 0 when no box could be shown); every other kind returns 1.
// A code outside the table shows nothing and returns 1. With --quiet nothing is shown and
// nobody is waited for: the notice is written to the error stream, and the retry question is
// answered Yes --retries times in the run, then No. Each notice and its answer also go to the
// trace and the run log.
int ShowNotice(NoticeKind kind);

}  // namespace zarnek::link
