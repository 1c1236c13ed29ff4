// The steps of a download pass, written once for every mode that sends the file.
#include "app/single/pass.h"

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/single/notices.h"
#include "app/single/run_setup.h"
#include "link/cradle.h"
#include "link/line_settings.h"
#include "link/lookup_file.h"
#include "link/serial_link.h"
#include "link/transfer.h"
#include "settings/settings.h"

namespace zarnek::app {

namespace {

// A file that cannot be sent as it is: every attempt would fail as a changed file does.
int Rejected(const std::string& detail) {
    link::attemptFailure = link::NoticeKind::RecordRejected;
    return FailWithNotice(link::NoticeKind::RecordRejected, detail);
}

}  // namespace

std::string HeldFileChangedDetail(const HeldFile& held, const link::LookupCheck& check) {
    return "the file changed after the command checked it: " + std::to_string(check.size) +
           " bytes, sum " + SumText(check.checksum) + ", not " + std::to_string(held.size) +
           " bytes, sum " + SumText(held.sum);
}

int OpenCheckedLookup(link::LookupCheck& check) {
    check = link::LookupCheck{};
    link::ForgetLookupCheck();
    // A file field that did not fit the settings record must not open whatever the record
    // still names; nor is the trace or the log being written sent as the lookup file.
    // A port's run of --ports reads the file that its command checked, held open for it, and
    // never the name again: every port of the rack, on every attempt, gets that one version.
    const HeldFile& held = runOptions.held;
    const char* name = settings::settingsRecord.fileName.data();
    if (held.given) {
        // Not that version, then none: as a change of the file.
        if (!link::OpenHeldLookupFile(held.handle)) {
            return Rejected("the file that the command checked cannot be read: " +
                            link::LastLookupOpenError());
        }
    } else if (settings::fileNameRejected || IsRunOutputFile(name) || !link::OpenLookupFile(name)) {
        return FailWithNotice(link::NoticeKind::FileOpenFailed);
    }
    check = link::CheckOpenLookupFile();
    switch (check.result) {
        case link::LookupCheckResult::Ok:
            if (!held.given || (check.size == held.size && check.checksum == held.sum)) return 0;
            // Written into since the command's check: no other version than that one is sent.
            link::ForgetLookupCheck();
            return Rejected(HeldFileChangedDetail(held, check));
        case link::LookupCheckResult::OpenFailed:
            return FailWithNotice(link::NoticeKind::FileOpenFailed);
        case link::LookupCheckResult::LineTooLong:
        case link::LookupCheckResult::Changed:
            break;
    }
    return Rejected(LookupCheckDetail(check));
}

std::optional<link::NoticeKind> OpenPassPort(int portNumber) {
    if (!link::OpenSerialLink(portNumber)) return link::NoticeKind::PortOpenFailed;
    return SetUpPassLine();
}

std::optional<link::NoticeKind> SetUpPassLine() {
    const auto& record = settings::settingsRecord;
    link::PrepareLineSettings(record.rateIndex);
    std::optional<link::NoticeKind> failure;
    if (record.linkMode != settings::LinkMode::Direct && !link::ConfigureCradle()) {
        failure = link::NoticeKind::CradleSetupFailed;
    } else if (!link::ApplyLineSettings()) {
        failure = link::NoticeKind::PortSetupFailed;
    }
    return failure;
}

}  // namespace zarnek::app
