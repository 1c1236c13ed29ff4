// The main loop: each pass opens the lookup file and the port, sets up the line, runs transfer
// attempts until one succeeds or the user gives up, and closes everything again.
#include "app/single/main_loop.h"

#include <optional>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/single/notices.h"
#include "app/single/pass.h"
#include "link/lookup_check.h"
#include "link/lookup_file.h"
#include "link/output.h"
#include "link/run_display.h"
#include "link/serial_link.h"
#include "link/transfer.h"
#include "settings/settings.h"
#include "sys/clocks.h"
#include "ui/settings_dialog.h"

namespace zarnek::app {

int exitStatus = 0;

namespace {

// The notice of a port that could not be opened or set up; one that opened is closed after it.
int FailPortStep(std::optional<link::NoticeKind> failure) {
    if (!failure) return 0;
    const int status = FailWithNotice(*failure);
    if (*failure != link::NoticeKind::PortOpenFailed) link::CloseSerialLink();
    return status;
}

// A device that went away (an adapter pulled out) does not come back on the descriptor it left:
// a retry opens the port afresh, which finds an adapter plugged back in, and a port that cannot
// be opened ends the pass at once instead of spending the retries that are left on it.
// A cradle powered from the adapter's lines lost its rate with them, so it is set up again.
int ReopenGonePort(int portNumber) {
    link::CloseSerialLink();
    return FailPortStep(OpenPassPort(portNumber));
}

}  // namespace

int RunPass(const PassUi& passUi) {
    link::UseRunDisplay(
        {ShowLinkNotice, passUi.openProgress, passUi.setProgress, passUi.closeProgress});
    const auto& record = settings::settingsRecord;
    passAttempts = 0;
    link::recordsAcknowledged = 0;
    link::bytesAcknowledged = 0;
    link::LookupCheck check;
    if (const int checked = OpenCheckedLookup(check); checked != 0) {
        link::CloseLookupFile();
        return checked;
    }
    int status = FailPortStep(OpenPassPort(record.portNumber));
    if (status != 0) {
        link::CloseLookupFile();
        return status;
    }

    // Once per pass, not again before a retry.
    passUi.preparePass(runOptions.quiet);
    for (;;) {
        ++passAttempts;
        if (link::RunDownload() != 0) break;
        status = -static_cast<int>(link::attemptFailure);
        if (app::ShowNotice(link::NoticeKind::RetryQuestion) != kAnswerYes) break;
        link::PurgeReceive();
        link::CloseLookupFile();
        // Without the file, or with one that cannot be sent, there is nothing to send again:
        // the pass ends here.
        status = OpenCheckedLookup(check);
        if (status != 0) {
            link::CloseSerialLink();
            link::CloseLookupFile();
            return status;
        }
        if (link::DeviceGone()) {
            status = ReopenGonePort(record.portNumber);
            if (status != 0) {
                link::CloseLookupFile();
                return status;
            }
        }
        status = 0;
    }
    link::PurgeReceive();
    link::CloseSerialLink();
    link::CloseLookupFile();
    return status;
}

void MainLoop(const PassUi& passUi) {
    exitStatus = 0;
    for (;;) {
        if (!settings::unattended && passUi.runSettingsDialog() == ui::kDialogClose) break;
        const std::uint64_t start = sys::MonotonicNs();
        NotePassStart(start);
        const int status = RunPass(passUi);
        LogPass(PassReport{status, passAttempts, link::recordsAcknowledged, link::bytesAcknowledged,
                           sys::MonotonicNs() - start});
        if (settings::unattended) {
            exitStatus = status;
            break;
        }
    }
}

}  // namespace zarnek::app
