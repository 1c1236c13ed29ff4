// The modes of the program as both entry points run them, after each has done its platform's
// part (the standard streams, the settings loaded, the Windows main window).
#include "app/entry/run_mode.h"

#include "app/ports/ports.h"
#include "app/rack/many_ports.h"
#include "app/rack/watch.h"
#include "app/single/main_loop.h"
#include "app/single/run_setup.h"
#include "app/version.h"
#include "ui/progress.h"
#include "ui/progress_report.h"
#include "ui/settings_dialog.h"

namespace zarnek::app {

bool AnswersOnly(Mode mode) {
    return mode == Mode::Help || mode == Mode::Version || mode == Mode::ListPorts;
}

bool ForService(Mode mode) {
    return mode == Mode::InstallService || mode == Mode::Service || mode == Mode::RemoveService;
}

std::string AnswerText(Mode mode, const std::string& usage) {
    switch (mode) {
        case Mode::Version:
            return std::string("zarnek ") + kVersion + "\n";
        case Mode::ListPorts:
            return ListPorts();
        default:
            return usage;
    }
}

int RunMode(Mode mode, const char* fields, std::string& error) {
    // A port's own run reports its progress to the command that started it.
    ui::reportToParent = mode == Mode::WatchPort || mode == Mode::PortRun;
    switch (mode) {
        case Mode::WatchPort:
            return RunWatchPort(fields, kVersion, error);
        case Mode::Watch:
            return RunWatch(fields, kVersion, error);
        case Mode::Ports:
            return RunManyPorts(fields, kVersion, error);
        case Mode::PortRun:
            // A port's run of a --ports command stops when the command closes its input
            // (Windows; on POSIX the command's stop signals reach it).
            StopWithCommand();
            [[fallthrough]];
        case Mode::Single:
            if (PrepareRun(fields, kVersion, error) != 0) return kUsageStatus;
            MainLoop(PassUi{ui::RunSettingsDialog, ui::PreparePass, ui::OpenProgress,
                            ui::SetProgress, ui::CloseProgress});
            FinishRun();
            return exitStatus;
        default:
            return kUsageStatus;
    }
}

}  // namespace zarnek::app
