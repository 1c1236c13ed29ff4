// The fake seams of the application: the box that shows a notice, the settings dialog and the
// progress display around the passes, over the same virtual world as the link's fakes.
#include "tests/support/fake_app.h"

#include "app/single/notices.h"
#include "ui/settings_dialog.h"

namespace zarnek::app {

int PresentNotice(const NoticeEntry& notice) {
    return fake::ShowNotice(static_cast<int>(notice.kind), notice.style == NoticeStyle::Question);
}

}  // namespace zarnek::app

namespace zarnek::fake {

namespace {

void PreparePass(bool) { Log(Ev::PreparePass); }
void OpenProgress() { Log(Ev::ProgressOpen); }
void SetProgress(std::int32_t percent) { Log(Ev::ProgressSet, {}, percent); }
void CloseProgress() { Log(Ev::ProgressClose); }

int RunSettingsDialog() {
    Log(Ev::Dialog);
    if (world.dialogResults.empty()) return ui::kDialogClose;
    const int result = world.dialogResults.front();
    world.dialogResults.pop_front();
    if (result == ui::kDialogOk && world.onDialog) world.onDialog();
    return result;
}

}  // namespace

const app::PassUi passUi{RunSettingsDialog, PreparePass, OpenProgress, SetProgress, CloseProgress};

}  // namespace zarnek::fake
