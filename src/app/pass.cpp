// The steps of a download pass, written once for every mode that sends the file.
#include "app/pass.h"

#include "app/notices.h"
#include "app/run_setup.h"
#include "link/cradle.h"
#include "link/line_settings.h"
#include "link/lookup_file.h"
#include "link/serial_link.h"
#include "link/transfer.h"
#include "settings/settings.h"

namespace zarnek::app {

int OpenCheckedLookup(link::LookupCheck& check) {
    check = link::LookupCheck{};
    link::ForgetLookupCheck();
    // A file field that did not fit the settings record must not open whatever the record
    // still names; nor is the trace or the log being written sent as the lookup file.
    const char* name = settings::settingsRecord.fileName.data();
    if (settings::fileNameRejected || IsRunOutputFile(name) || !link::OpenLookupFile(name)) {
        return FailWithNotice(link::NoticeKind::FileOpenFailed);
    }
    check = link::CheckOpenLookupFile();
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
