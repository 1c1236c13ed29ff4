// Between the options and the main loop: the fields taken, the trace and the run log checked
// against the run's own files and opened, the settings saved only for a run that goes ahead.
#include "app/run_setup.h"

#include "app/options.h"
#include "app/run_log.h"
#include "link/output.h"
#include "link/trace.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace zarnek::app {

namespace {

// Why `path` (the trace or the log, `what`) may not be written, or empty. A file that does not
// exist yet can still be the same name, which the run would open as both.
std::string Conflict(const std::string& path, const char* what) {
    if (path.empty()) return {};
    struct RunFile {
        const char* path;
        const char* role;
    };
    // A refused file field names no lookup file, whatever the record still holds.
    const RunFile runFiles[] = {
        {settings::fileNameRejected ? "" : settings::settingsRecord.fileName.data(),
         "the lookup file"},
        {settings::settingsPath.data(), "the settings file"},
    };
    for (const RunFile& file : runFiles) {
        if (file.path[0] != '\0' && link::SameFile(path.c_str(), file.path)) {
            return std::string(what) + " " + path + " is " + file.role;
        }
    }
    return {};
}

}  // namespace

bool IsRunOutputFile(const char* path) {
    for (const std::string* output : {&runOptions.trace, &runOptions.log}) {
        if (!output->empty() && link::SameFile(path, output->c_str())) {
            return true;
        }
    }
    return false;
}

int PrepareRun(const char* text, std::string_view version, std::string& error) {
    // A stop signal while the settings are taken and saved would come between the two; it is
    // held back until the settings file is whole again.
    link::HoldStopSignals(true);
    const bool commandLine = text[0] != '\0';
    if (commandLine) {
        // The fields are taken without saving them (an empty settings path saves nothing), so
        // that a run refused below leaves the settings file as it was.
        const settings::PathBuffer path = settings::settingsPath;
        settings::settingsPath[0] = '\0';
        settings::ParseCommandLine(text);
        settings::settingsPath = path;
    }
    const std::string& tracePath = runOptions.trace;
    const std::string& logPath = runOptions.log;
    error = Conflict(tracePath, "the trace file");
    if (error.empty()) error = Conflict(logPath, "the log file");
    if (error.empty() && !tracePath.empty() && !logPath.empty() &&
        link::SameFile(tracePath.c_str(), logPath.c_str())) {
        error = "the trace file and the log file are one file: " + tracePath;
    }
    if (error.empty() && !logPath.empty() && !OpenRunLog(logPath.c_str(), version)) {
        error = "cannot write the log file " + logPath + ": " + link::LastOutputError();
    }
    if (error.empty() && !tracePath.empty() && !link::trace::Start(tracePath.c_str())) {
        error = "cannot write the trace file " + tracePath + ": " + link::LastOutputError();
    }
    if (!error.empty()) {
        CloseRunLog();
        settings::unattended = false;
        link::HoldStopSignals(false);
        return kUsageStatus;
    }
    // A port's run of a --ports command saves nothing: the command saved the settings once.
    if (commandLine && !runOptions.portChild) settings::SaveSettings();
    link::HoldStopSignals(false);
    return 0;
}

void FinishRun() {
    std::string why;
    if (!link::trace::Stop(&why)) {
        link::WriteStream(link::Stream::Err, "zarnek: the trace file " + runOptions.trace +
                                                 " could not be written whole: " + why + "\n");
    }
    CloseRunLog();
}

}  // namespace zarnek::app
