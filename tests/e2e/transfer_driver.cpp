// Test driver: one pass of a download through the real platform link, without the main
// program around it. Prints each progress report on stdout; the exit status tells the outcome.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/single/notices.h"
#include "link/lookup_file.h"
#include "link/run_display.h"
#include "link/serial_link.h"
#include "link/transfer.h"
#include "settings/settings.h"

namespace {

void OpenProgress() { std::printf("progress open\n"); }
void SetProgress(std::int32_t percent) { std::printf("progress %d\n", static_cast<int>(percent)); }
// When stdout is a pipe it is block-buffered, so the flush here also pushes out the open and
// percentage lines printed before it.
void CloseProgress() {
    std::printf("progress close\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarnek;
    link::UseRunDisplay({app::ShowLinkNotice, OpenProgress, SetProgress, CloseProgress});
    if (argc < 4) {
        std::fprintf(stderr, "usage: zarnek-transfer-driver FILE PORT RATEINDEX [NOTIFY]\n");
        return 2;
    }
    const int port = std::atoi(argv[2]);
    const int rateIndex = std::atoi(argv[3]);
    // A port or rate index out of range ends with status 2 like the usage error, but prints
    // nothing.
    if (port < settings::kMinPort || port > settings::kMaxPort || rateIndex < 0 ||
        rateIndex >= settings::kRateRows) {
        return 2;
    }
    // Without NOTIFY the setting is 0; it is stored before the download starts.
    settings::settingsRecord.notifySuccess = argc > 4 ? std::atoi(argv[4]) : 0;

    if (!link::OpenLookupFile(argv[1])) {
        app::ShowNotice(link::NoticeKind::FileOpenFailed);
        return 101;
    }
    // From here on each failure closes what is already open, newest first, and has its own exit
    // status: 102 for the port, 104 for its setup.
    if (!link::OpenSerialLink(port)) {
        app::ShowNotice(link::NoticeKind::PortOpenFailed);
        link::CloseLookupFile();
        return 102;
    }
    link::PrepareLineSettings(rateIndex);
    if (!link::ApplyLineSettings()) {
        app::ShowNotice(link::NoticeKind::PortSetupFailed);
        link::CloseSerialLink();
        link::CloseLookupFile();
        return 104;
    }
    const int result = link::RunDownload();
    std::printf("result %d\n", result);
    std::fflush(stdout);
    link::PurgeReceive();
    link::CloseSerialLink();
    link::CloseLookupFile();
    // Only a result of 1 becomes exit status 0; any other value gives 1, and the number itself
    // appears just in the "result" line.
    return result == 1 ? 0 : 1;
}
