// The table of notices and the rules for what each one returns.
#include "app/single/notices.h"

#include <algorithm>
#include <array>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "link/lookup_check.h"
#include "link/output.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "sys/std_streams.h"

namespace zarnek::app {

namespace {

// FindNotice searches by kind, so the order of the rows does not matter. The size must equal the
// number of rows: a missing row would leave an entry with null text. The rows leave detail null;
// ShowNotice sets it on its own copy.
constexpr std::array<NoticeEntry, 8> kNotices{{
    {link::NoticeKind::FileOpenFailed, "Can't open the file!", NoticeStyle::Error},
    {link::NoticeKind::PortOpenFailed, "Can't open the COM port!", NoticeStyle::Error},
    {link::NoticeKind::CradleSetupFailed, "Can not configure the IR device!", NoticeStyle::Error},
    {link::NoticeKind::PortSetupFailed, "Failed to initialize the COM port!", NoticeStyle::Error},
    {link::NoticeKind::TerminalNotReady, "Terminal is not ready!", NoticeStyle::Error},
    {link::NoticeKind::RecordRejected, "Error on downloading!", NoticeStyle::Error},
    {link::NoticeKind::RetryQuestion, "Failed to download!\nWould you like to retry?",
     NoticeStyle::Question},
    {link::NoticeKind::Completed, "Downloaded completely!", NoticeStyle::Information},
}};

// --quiet: the notice is written, and the retry question answered by the count of --retries.
int WriteNotice(const NoticeEntry& notice) {
    std::string text = NoticeText(notice);
    // What a notice without a question returns.
    int answer = 1;
    if (notice.style == NoticeStyle::Question) {
        const int allowed = runOptions.retries;
        text += std::string(kProgramTitle) + ": ";
        // The counter is not reset here, so the allowance covers the whole run and not each pass.
        // With --retries 2 the first two questions get "Yes: retry 1 of 2" and "Yes: retry 2 of
        // 2", and the third gets "No: retries used up (2 of 2)".
        if (retriesAnswered < allowed) {
            ++retriesAnswered;
            answer = kAnswerYes;
            text += "Yes: retry " + std::to_string(retriesAnswered) + " of " +
                    std::to_string(allowed) + "\n";
        } else {
            answer = kAnswerNo;
            text += allowed == 0 ? "No: no retries (--retries 0)\n"
                                 : "No: retries used up (" + std::to_string(allowed) + " of " +
                                       std::to_string(allowed) + ")\n";
        }
    }
    // The question and its answer go out in one call and so share one priority, Info for a
    // question.
    sys::WriteStreamLines(sys::Stream::Err, NoticePriority(notice.style), text);
    return answer;
}

}  // namespace

int retriesAnswered = 0;

std::string_view NoticeStyleName(NoticeStyle style) {
    switch (style) {
        case NoticeStyle::Error:
            return "error";
        case NoticeStyle::Question:
            return "question";
        case NoticeStyle::Information:
            break;
    }
    // Information leaves the switch to end here, so every path returns a name.
    return "information";
}

// The retry question's text holds one line break and so becomes two lines, each with the caption
// in front; only the error style adds "error: " after it.
std::string NoticeText(const NoticeEntry& notice) {
    std::string out;
    auto line = [&out, &notice](std::string_view text) {
        out += kProgramTitle;
        out += notice.style == NoticeStyle::Error ? ": error: " : ": ";
        out += text;
        out += '\n';
    };
    std::string_view rest = notice.text;
    for (;;) {
        const std::size_t nl = rest.find('\n');
        // On the last line nl is npos, and substr then takes all that is left.
        line(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (notice.detail != nullptr && *notice.detail != '\0') line(notice.detail);
    return out;
}

std::optional<NoticeEntry> FindNotice(link::NoticeKind kind) {
    const auto* it = std::find_if(kNotices.begin(), kNotices.end(),
                                  [kind](const NoticeEntry& e) { return e.kind == kind; });
    if (it == kNotices.end()) return std::nullopt;
    // Returned as a copy, so the caller can add a detail without changing the constant table.
    return *it;
}

}  // namespace zarnek::app

namespace zarnek::app {

int ShowNotice(link::NoticeKind kind, const std::string& detail) {
    auto notice = FindNotice(kind);
    if (!notice) return 1;
    // Only the pointer is kept: the notice borrows the caller's string, which outlives every use
    // of it in this call.
    if (!detail.empty()) notice->detail = detail.c_str();
    const bool question = kind == link::NoticeKind::RetryQuestion;
    // Written out before the notice waits: the user may read the trace meanwhile, or end the
    // program.
    if (link::trace::on) {
        link::trace::Notice(static_cast<int>(kind), NoticeStyleName(notice->style), notice->text);
    }
    const int answer = runOptions.quiet ? WriteNotice(*notice) : PresentNotice(*notice);
    // Any answer but kAnswerYes counts as "no" in the trace and the log; a notice that asks
    // nothing logs an empty word.
    const std::string_view word = !question ? "" : answer == kAnswerYes ? "yes" : "no";
    if (question && link::trace::on) link::trace::Answer(word);
    LogNotice(NoticeForLog(*notice), word);
    // The platform's answer matters only for the question; for the other notices it is dropped and
    // 1 returned, whichever button code a box gave.
    return question ? answer : 1;
}

sys::Priority NoticePriority(NoticeStyle style) {
    return style == NoticeStyle::Error ? sys::Priority::Error : sys::Priority::Info;
}

// A null detail becomes an empty string here, so the log never has to handle a null pointer.
LoggedNotice NoticeForLog(const NoticeEntry& notice) {
    return {static_cast<int>(notice.kind), NoticeStyleName(notice.style), notice.text,
            notice.detail != nullptr ? notice.detail : ""};
}

int ShowLinkNotice(link::NoticeKind kind) { return app::ShowNotice(kind); }

int FailWithNotice(link::NoticeKind kind, const std::string& detail) {
    ShowNotice(kind, detail);
    // The kinds are negative numbers, so the sign is turned to get the exit status: the kind -102
    // ends a run with 102. RunPass does the same with link::attemptFailure.
    return -static_cast<int>(kind);
}

std::string LookupCheckDetail(const link::LookupCheck& check) {
    switch (check.result) {
        case link::LookupCheckResult::LineTooLong:
            return "line " + std::to_string(check.longLine) + " holds " +
                   std::to_string(check.longLength) + " bytes; a record holds at most " +
                   std::to_string(link::kMaxRecordData);
        case link::LookupCheckResult::Changed:
            // Equal sizes would explain nothing, so they are left out; sizes of 500 and 480 are
            // both quoted.
            if (check.fileSize == check.size) return "the file changed while it was read";
            return "the file changed while it was read: its size said " +
                   std::to_string(check.fileSize) + " bytes, the read found " +
                   std::to_string(check.size);
        case link::LookupCheckResult::Ok:
        case link::LookupCheckResult::OpenFailed:
            break;
    }
    // An empty detail makes NoticeText leave out the extra line.
    return {};
}

}  // namespace zarnek::app
