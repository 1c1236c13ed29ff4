// The numbered message boxes through which the program reports every failure and its success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/log/run_log.h"
#include "link/lookup_check.h"
#include "link/notice.h"
#include "sys/std_streams.h"

namespace zarnek::app {

// The table of the link's notices (link/notice.h), and how each is shown.

enum class NoticeStyle { Error, Question, Information };

struct NoticeEntry {
    link::NoticeKind kind;
    const char* text;  // 8-bit text; "\n" breaks the line
    NoticeStyle style;
    // What only the written notice and the run log add, on a line of its own (which line of the
    // file is too long); never part of the box.
    const char* detail = nullptr;
};

inline constexpr std::string_view kProgramTitle = "Zarnek: 1.44";

// The platform's answers to the retry question, as the seam names them.
using link::kAnswerNo;
using link::kAnswerYes;

// The table row of `kind`, or none for a code that is not a notice.
std::optional<NoticeEntry> FindNotice(link::NoticeKind kind);

// "error", "question" or "information", as the trace and the run log name the style.
std::string_view NoticeStyleName(NoticeStyle style);
// The journal's priority of a written notice: the error style is an error; a question, its
// answer and "completed" are not.
sys::Priority NoticePriority(NoticeStyle style);
// The notice as the run log writes it.
LoggedNotice NoticeForLog(const NoticeEntry& notice);

// The notice as text: one line per line of its text and one for its detail, each behind the
// caption ("Zarnek: 1.44: error: Terminal is not ready!").
std::string NoticeText(const NoticeEntry& notice);

// Shows the notice and waits until the user closes it, with `detail` for the written notice and
// the run log; returns as link::ShowNotice says (the link reaches it through the display handed
// down to it). A code outside the table shows nothing and returns 1. With --quiet nothing is
// shown and nobody is waited for: the notice is written to the error stream, and the retry
// question is answered Yes --retries times in the run, then No. Each notice and its answer also
// go to the trace and the run log. Called by its whole name: link::ShowNotice takes the same
// first argument.
int ShowNotice(link::NoticeKind kind, const std::string& detail = {});
// ShowNotice without detail, as the link's display takes it.
int ShowLinkNotice(link::NoticeKind kind);
// Shows a failure's notice and returns the status it ends a run with (its number, 101 to 106).
int FailWithNotice(link::NoticeKind kind, const std::string& detail = {});
// The written notice's detail for a file that its check found no attempt can send (a line too
// long, a file that changed while it was read); empty for one that checked out or did not open.
std::string LookupCheckDetail(const link::LookupCheck& check);

// Yes answers given by --retries so far in this run.
extern int retriesAnswered;

// Platform part: shows one box and returns the platform's answer.
int PresentNotice(const NoticeEntry& notice);

}  // namespace zarnek::app
