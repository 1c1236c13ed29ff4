// The display that the layer above handed down, and the link's calls through it.
#include "link/run_display.h"

#include "link/progress_sink.h"

namespace zarnek::link {

namespace {

int ShowNothing(NoticeKind kind) { return kind == NoticeKind::RetryQuestion ? 0 : 1; }
void NoProgress() {}
void NoPercent(std::int32_t) {}

RunDisplay runDisplay{ShowNothing, NoProgress, NoPercent, NoProgress};

}  // namespace

void UseRunDisplay(const RunDisplay& display) { runDisplay = display; }

int ShowNotice(NoticeKind kind) { return runDisplay.showNotice(kind); }
void OpenProgress() { runDisplay.openProgress(); }
void SetProgress(std::int32_t percent) { runDisplay.setProgress(percent); }
void CloseProgress() { runDisplay.closeProgress(); }

}  // namespace zarnek::link
