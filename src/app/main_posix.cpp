// The program's entry point on POSIX: the options, then the arguments become the command-line
// text, then the settings, the main loop and the exit status, as on Windows.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/many_ports.h"
#include "app/options.h"
#include "app/ports.h"
#include "app/run_log.h"
#include "app/run_setup.h"
#include "app/stop_posix.h"
#include "app/version.h"
#include "app/watch.h"
#include "link/output.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/std_streams.h"
#include "ui/progress.h"
#include "ui/progress_report.h"
#include "ui/settings_dialog.h"

namespace {

constexpr const char* kPortNote =
    "COM port n is the entry comN of the settings directory when there is one (a symlink\n"
    "to a device), else /dev/ttyS<n-1>. The settings live in\n"
    "$XDG_CONFIG_HOME/zarnek/Zarnek.ini (~/.config/zarnek/Zarnek.ini when it is unset).\n";

std::string Usage() { return zarnek::app::UsageText("zarnek", kPortNote); }

int UsageError(const std::string& why) {
    using namespace zarnek::app;
    zarnek::sys::WriteStream(zarnek::sys::Stream::Err, "zarnek: " + why + "\n" + Usage());
    return kUsageStatus;
}

// The text that --help, --version and --list-ports were asked for: a caller whose output is
// lost (a full disk) must not take the run for a success.
int Answer(const std::string& text) {
    using namespace zarnek::sys;
    if (WriteStream(Stream::Out, text)) return 0;
    WriteStream(Stream::Err, "zarnek: cannot write the output: " + LastStreamError() + "\n");
    return zarnek::app::kOutputFailedStatus;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarnek;
    app::OpenMissingStandardStreams();
    app::InstallStopHandlers(app::LogStopAtSignal);
    std::vector<app::CommandWord> words;
    for (int i = 1; i < argc; ++i) words.push_back({argv[i], 0});
    const app::OptionsResult parsed = app::ParseOptions(words, app::runOptions);
    if (!parsed.ok) return UsageError(parsed.error);
    // The service's options are the Windows service manager's; systemd runs the watch itself.
    const app::RunOptions& o = app::runOptions;
    if (!o.installService.empty() || !o.service.empty() || !o.removeService.empty()) {
        return UsageError("--install-service, --service and --remove-service are for Windows");
    }
    switch (app::runOptions.command) {
        case app::Command::Help:
            return Answer(Usage());
        case app::Command::Version:
            return Answer(std::string("zarnek ") + app::kVersion + "\n");
        case app::Command::ListPorts:
            return Answer(app::ListPorts());
        case app::Command::Run:
            break;
    }
    // One blank between the arguments gives the text that a Windows command line would hold.
    const std::string text = app::FieldsText(words, parsed.firstField);
    // Interactive use asks its settings on the terminal, and the notices and the progress bar
    // go to stderr: without a terminal on both there is nobody to ask.
    if (text.empty() && (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0)) {
        sys::WriteStream(sys::Stream::Err, Usage());
        return app::kUsageStatus;
    }
    // A settings file that is there but cannot be read is not the defaults: the run would send
    // with settings nobody chose, and its save would overwrite the user's.
    if (const settings::SettingsLoad load = settings::LoadSettings(); !load.readable) {
        sys::WriteStream(sys::Stream::Err, "zarnek: " + load.why + "\n");
        return app::kStartStatus;
    }
    std::string error;
    if (app::runOptions.watch) {
        // A port's own watch (started by the command) or the command that follows them all.
        ui::reportToParent = app::runOptions.portChild;
        const int status = app::runOptions.portChild
                               ? app::RunWatchPort(text.c_str(), app::kVersion, error)
                               : app::RunWatch(text.c_str(), app::kVersion, error);
        if (!error.empty()) sys::WriteStream(sys::Stream::Err, "zarnek: " + error + "\n");
        return status;
    }
    if (!app::runOptions.ports.empty()) {
        const int status = app::RunManyPorts(text.c_str(), app::kVersion, error);
        if (!error.empty()) sys::WriteStream(sys::Stream::Err, "zarnek: " + error + "\n");
        return status;
    }
    ui::reportToParent = app::runOptions.portChild;
    if (app::PrepareRun(text.c_str(), app::kVersion, error) != 0) {
        sys::WriteStream(sys::Stream::Err, "zarnek: " + error + "\n");
        return app::kUsageStatus;
    }
    app::MainLoop(app::PassUi{ui::RunSettingsDialog, ui::PreparePass, ui::OpenProgress,
                              ui::SetProgress, ui::CloseProgress});
    app::FinishRun();
    return app::exitStatus;
}
