// The main loop: each pass opens the lookup file and the port, sets up the line, runs transfer
// attempts until one succeeds or the user gives up, and closes everything again.
#include "app/main_loop.h"

#include <string>

#include "app/notices.h"
#include "app/options.h"
#include "app/run_log.h"
#include "app/run_setup.h"
#include "link/cradle.h"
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

bool OpenLookup() {
    link::ForgetLookupCheck();
    // A file field that did not fit the settings record must not open whatever the record
    // still names; nor is the trace or the log being written sent as the lookup file.
    const char* name = settings::settingsRecord.fileName.data();
    return !settings::fileNameRejected && !IsRunOutputFile(name) && link::OpenLookupFile(name);
}

// Opens the lookup file and reads it through once, before the port is opened or the file sent
// again: a line that fits no record, or a file that is not what its open found, would fail
// every attempt, so no byte of it goes out and no retry is offered. 0 when the transfer may go
// on, else the status of the notice shown; the file may be left open either way.
int OpenCheckedLookup() {
    if (!OpenLookup()) return FailWithNotice(link::NoticeKind::FileOpenFailed);
    const link::LookupCheck check = link::CheckOpenLookupFile();
    switch (check.result) {
        case link::LookupCheckResult::Ok:
            return 0;
        case link::LookupCheckResult::OpenFailed:
            return FailWithNotice(link::NoticeKind::FileOpenFailed);
        case link::LookupCheckResult::LineTooLong:
        case link::LookupCheckResult::Changed:
            break;
    }
    link::attemptFailure = link::NoticeKind::RecordRejected;
    return FailWithNotice(link::NoticeKind::RecordRejected, LookupCheckDetail(check));
}

// A device that went away (an adapter pulled out) does not come back on the descriptor it left:
// a retry opens the port afresh, which finds an adapter plugged back in, and a port that cannot
// be opened ends the pass at once instead of spending the retries that are left on it.
// A cradle powered from the adapter's lines lost its rate with them, so it is set up again.
int ReopenGonePort(int portNumber) {
    link::CloseSerialLink();
    if (!link::OpenSerialLink(portNumber)) return FailWithNotice(link::NoticeKind::PortOpenFailed);
    link::PrepareLineSettings(settings::settingsRecord.rateIndex);
    int status = 0;
    if (settings::settingsRecord.linkMode != settings::LinkMode::Direct &&
        !link::ConfigureCradle()) {
        status = FailWithNotice(link::NoticeKind::CradleSetupFailed);
    } else if (!link::ApplyLineSettings()) {
        status = FailWithNotice(link::NoticeKind::PortSetupFailed);
    }
    if (status != 0) link::CloseSerialLink();
    return status;
}

}  // namespace

int RunPass(const PassUi& passUi) {
    link::UseRunDisplay(
        {ShowLinkNotice, passUi.openProgress, passUi.setProgress, passUi.closeProgress});
    const auto& record = settings::settingsRecord;
    passAttempts = 0;
    link::recordsAcknowledged = 0;
    link::bytesAcknowledged = 0;
    if (const int checked = OpenCheckedLookup(); checked != 0) {
        link::CloseLookupFile();
        return checked;
    }
    if (!link::OpenSerialLink(record.portNumber)) {
        const int status = FailWithNotice(link::NoticeKind::PortOpenFailed);
        link::CloseLookupFile();
        return status;
    }
    link::PrepareLineSettings(record.rateIndex);
    int status = 0;
    if (record.linkMode != settings::LinkMode::Direct && !link::ConfigureCradle()) {
        status = FailWithNotice(link::NoticeKind::CradleSetupFailed);
    } else if (!link::ApplyLineSettings()) {
        status = FailWithNotice(link::NoticeKind::PortSetupFailed);
    }
    if (status != 0) {
        link::CloseSerialLink();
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
        status = OpenCheckedLookup();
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
