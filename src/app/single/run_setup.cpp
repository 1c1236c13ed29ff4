// Between the options and the main loop: the fields taken, the trace and the run log checked
// against the run's own files and opened, the settings saved only for a run that goes ahead.
#include "app/single/run_setup.h"

#include <utility>
#include <vector>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "link/output.h"
#include "link/trace.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/clocks.h"
#include "sys/same_file.h"
#include "sys/shown_text.h"
#include "sys/std_streams.h"
#include "sys/stop_signals.h"

namespace zarnek::app {

namespace {

// Why `path` (the trace or the log, `what`) may not be written, or empty. A file that does not
// exist yet can still be the same name, which the run would open as both. `savedName` is the
// lookup file that the settings named before this run: a refused file field leaves it in the
// record, and a trace must not overwrite it either way.
std::string Conflict(const std::string& path, const char* what, const char* savedName) {
    // Whatever else names the null device, writing it overwrites nothing.
    if (path.empty() || link::NamesNullDevice(path.c_str())) return {};
    struct RunFile {
        const char* path;
        const char* role;
    };
    // A refused file field names no lookup file: the record still holds the saved one.
    const RunFile runFiles[] = {
        {settings::fileNameRejected ? "" : settings::settingsRecord.fileName.data(),
         "the lookup file"},
        {savedName, "the saved lookup file"},
        {settings::settingsPath.data(), "the settings file"},
    };
    for (const RunFile& file : runFiles) {
        if (file.path[0] != '\0' && sys::SameFile(path.c_str(), file.path)) {
            return std::string(what) + " " + sys::ShownText(path) + " is " + file.role;
        }
    }
    return {};
}

}  // namespace

bool IsRunOutputFile(const char* path) {
    for (const std::string* output : {&runOptions.trace, &runOptions.log}) {
        if (!output->empty() && sys::SameFile(path, output->c_str())) {
            return true;
        }
    }
    return false;
}

namespace {

const std::string kNoTrace;

// PrepareRun's work; `withTrace` false leaves the trace to the ports' runs.
int Prepare(const char* text, std::string_view version, std::string& error, bool withTrace) {
    const bool commandLine = text[0] != '\0';
    const settings::PathBuffer savedName = settings::settingsRecord.fileName;
    std::vector<settings::FieldNotTaken> notTaken;
    if (commandLine) {
        // The fields are taken without saving them, so that a run refused below leaves the
        // settings file as it was.
        settings::CommandFields fields = settings::ParseCommandFields(text);
        settings::TakeCommandFields(fields);
        notTaken = std::move(fields.notTaken);
        // With --ports the PORT field names no port (0 or left out, the rest refused before):
        // the saved port it keeps is what the command means, not a value lost.
        if (!runOptions.ports.empty()) {
            std::erase_if(notTaken, [](const settings::FieldNotTaken& f) {
                return f.field == settings::CommandField::Port;
            });
        }
    }
    const std::string& tracePath = withTrace ? runOptions.trace : kNoTrace;
    const std::string& logPath = runOptions.log;
    error = Conflict(tracePath, "the trace file", savedName.data());
    if (error.empty()) error = Conflict(logPath, "the log file", savedName.data());
    if (error.empty() && !tracePath.empty() && !logPath.empty() &&
        !link::NamesNullDevice(tracePath.c_str()) &&
        sys::SameFile(tracePath.c_str(), logPath.c_str())) {
        error = "the trace file and the log file are one file: " + sys::ShownText(tracePath);
    }
    if (error.empty() && !logPath.empty()) {
        if (!OpenRunLog(logPath.c_str(), version)) {
            error = "cannot write the log file " + sys::ShownText(logPath) + ": " +
                    link::LastOutputError();
        } else if (commandLine && !runOptions.watch) {
            // The run is under way from here: a stop before its pass still gets its line. A
            // watch owes a line only for a download, which notes its own start.
            NotePassStart(sys::MonotonicNs());
        }
    }
    if (error.empty() && !tracePath.empty() && !link::trace::Start(tracePath.c_str())) {
        error = "cannot write the trace file " + sys::ShownText(tracePath) + ": " +
                link::LastOutputError();
    }
    if (!error.empty()) {
        (void)CloseRunLog();
        return kUsageStatus;
    }
    if (commandLine) settings::unattended = true;
    // Told once the log is open, and only for a run that goes ahead.
    TellSettingsFields(notTaken);
    // A port's run of a --ports command saves nothing: the command saved the settings once.
    if (commandLine && !runOptions.portChild) {
        // A stop signal in the middle of the save would leave the settings file half written;
        // it waits until the file is whole again.
        sys::HoldStopSignals(true);
        settings::SaveSettings();
        sys::HoldStopSignals(false);
    }
    return 0;
}

}  // namespace

int PrepareRun(const char* text, std::string_view version, std::string& error) {
    return Prepare(text, version, error, true);
}

int PrepareRunWithoutTrace(const char* text, std::string_view version, std::string& error) {
    return Prepare(text, version, error, false);
}

void FinishRun() {
    std::string why;
    if (!link::trace::Stop(&why)) {
        sys::WriteStreamLines(sys::Stream::Err, sys::Priority::Error,
                              "zarnek: the trace file " + sys::ShownText(runOptions.trace) +
                                  " could not be written whole: " + why + "\n");
    }
    if (!CloseRunLog(&why)) {
        sys::WriteStreamLines(sys::Stream::Err, sys::Priority::Error,
                              "zarnek: the log file " + sys::ShownText(runOptions.log) +
                                  " could not be written whole: " + why + "\n");
    }
}

}  // namespace zarnek::app
