// The numbered message boxes through which the program reports every failure and its success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarnek::app {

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

enum class NoticeStyle { Error, Question, Information };

struct NoticeEntry {
    NoticeKind kind;
    const char* text;  // 8-bit text; "\n" breaks the line
    NoticeStyle style;
};

inline constexpr std::string_view kProgramTitle = "Zarnek: 1.44";

// The platform's answers to the retry question.
inline constexpr int kAnswerYes = 6;  // IDYES
inline constexpr int kAnswerNo = 7;   // IDNO

// The table row of `kind`, or none for a code that is not a notice.
std::optional<NoticeEntry> FindNotice(NoticeKind kind);

// Shows the notice and waits until the user closes it. The retry question returns the answer
// unchanged (6 for Yes, 7 for No, 0 when no box could be shown); every other kind returns 1.
// A code outside the table shows nothing and returns 1. With --quiet nothing is shown and
// nobody is waited for: the notice is written (WriteStream, Err), and the retry question is
// answered Yes --retries times in the run, then No. Each notice and its answer also go to the
// trace and the run log.
int ShowNotice(NoticeKind kind);

// "error", "question" or "information", as the trace and the run log name the style.
std::string_view NoticeStyleName(NoticeStyle style);

// The notice as text: one line per line of its text, each behind the caption ("Zarnek: 1.44:
// error: Terminal is not ready!").
std::string NoticeText(const NoticeEntry& notice);

// Yes answers given by --retries so far in this run.
extern int retriesAnswered;

// Platform part: shows one box and returns the platform's answer.
int PresentNotice(const NoticeEntry& notice);

}  // namespace zarnek::app
