// The program's entry point on POSIX: the mode that the options ask for, then the arguments
// become the command-line text, then the settings and the mode's run, as on Windows.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/entry/run_mode.h"
#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/single/run_setup.h"
#include "app/single/stop_posix.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/std_streams.h"

namespace {

constexpr const char* kPortNote =
    "COM port n is the entry comN of the settings directory when there is one (a symlink\n"
    "to a device), else /dev/ttyS<n-1>. The settings live in\n"
    "$XDG_CONFIG_HOME/zarnek/Zarnek.ini (~/.config/zarnek/Zarnek.ini when it is unset).\n";

std::string Usage() { return zarnek::app::UsageText("zarnek", kPortNote); }

int UsageError(const std::string& why) {
    using namespace zarnek::app;
    using zarnek::sys::Stream;
    zarnek::sys::WriteStreamLines(Stream::Err, zarnek::sys::Priority::Error,
                                  "zarnek: " + why + "\n");
    zarnek::sys::WriteStream(Stream::Err, Usage());
    return kUsageStatus;
}

// The text that --help, --version and --list-ports were asked for: a caller whose output is
// lost (a full disk) must not take the run for a success.
int Answer(const std::string& text) {
    using namespace zarnek::sys;
    if (WriteStream(Stream::Out, text)) return 0;
    WriteStreamLines(Stream::Err, Priority::Error,
                     "zarnek: cannot write the output: " + LastStreamError() + "\n");
    return zarnek::app::kOutputFailedStatus;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarnek;
    app::OpenMissingStandardStreams();
    app::InstallStopHandlers(app::LogStopAtSignal);
    std::vector<app::CommandWord> words;
    for (int i = 1; i < argc; ++i) words.push_back({argv[i], 0});
    const app::ModeChoice choice = app::ChooseMode(words, app::runOptions);
    if (choice.mode == app::Mode::UsageError) return UsageError(choice.error);
    // The service's options are the Windows service manager's; systemd runs the watch itself.
    if (app::ForService(choice.mode)) {
        return UsageError("--install-service, --service and --remove-service are for Windows");
    }
    if (app::AnswersOnly(choice.mode)) return Answer(app::AnswerText(choice.mode, Usage()));
    // One blank between the arguments gives the text that a Windows command line would hold.
    const std::string text = app::FieldsText(words, choice.firstField);
    // Interactive use asks its settings on the terminal, and the notices and the progress bar
    // go to stderr: without a terminal on both there is nobody to ask.
    if (text.empty() && (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0)) {
        sys::WriteStream(sys::Stream::Err, Usage());
        return app::kUsageStatus;
    }
    // A settings file that is there but cannot be read is not the defaults: the run would send
    // with settings nobody chose, and its save would overwrite the user's.
    if (const settings::SettingsLoad load = settings::LoadSettings(); !load.readable) {
        sys::WriteStreamLines(sys::Stream::Err, sys::Priority::Error, "zarnek: " + load.why + "\n");
        return app::kStartStatus;
    }
    std::string error;
    const int status = app::RunMode(choice.mode, text.c_str(), error);
    if (!error.empty()) {
        sys::WriteStreamLines(sys::Stream::Err, sys::Priority::Error, "zarnek: " + error + "\n");
    }
    return status;
}
