// The table of notices and the rules for what each one returns.
#include "app/notices.h"

#include <algorithm>
#include <array>

namespace zarnek::app {

namespace {

// Looks a notice up by its code, shows it and settles what the caller gets back. FindNotice copies
// the matching row out of the table; ShowNotice hands that copy to the platform's PresentNotice
// and passes its answer on for the retry question alone.
constexpr std::array<NoticeEntry, 8> kNotices{{
    {NoticeKind::FileOpenFailed, "Can't open the file!", NoticeStyle::Error},
    {NoticeKind::PortOpenFailed, "Can't open the COM port!", NoticeStyle::Error},
    {NoticeKind::CradleSetupFailed, "Can not configure the IR device!", NoticeStyle::Error},
    {NoticeKind::PortSetupFailed, "Failed to initialize the COM port!", NoticeStyle::Error},
    {NoticeKind::TerminalNotReady, "Terminal is not ready!", NoticeStyle::Error},
    {NoticeKind::RecordRejected, "Error on downloading!", NoticeStyle::Error},
    {NoticeKind::RetryQuestion, "Failed to download!\nWould you like to retry?",
     NoticeStyle::Question},
    {NoticeKind::Completed, "Downloaded completely!", NoticeStyle::Information},
}};

}  // namespace

std::optional<NoticeEntry> FindNotice(NoticeKind kind) {
    const auto* it = std::find_if(kNotices.begin(), kNotices.end(),
                                  [kind](const NoticeEntry& e) { return e.kind == kind; });
    if (it == kNotices.end()) return std::nullopt;
    return *it;
}

int ShowNotice(NoticeKind kind) {
    const auto notice = FindNotice(kind);
    // A code without a row shows nothing and gives 1, the same value as a notice that asks
    // nothing.
    if (!notice) return 1;
    const int answer = PresentNotice(*notice);
    // The box's own answer is dropped for every other kind, so it can't be mistaken for a Yes or a
    // No.
    return kind == NoticeKind::RetryQuestion ? answer : 1;
}

}  // namespace zarnek::app
