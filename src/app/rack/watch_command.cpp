// The --watch command from its fields to its stop: the fields and traces checked, the settings
// saved once, then one watch per port through the platform part, and the log's start and stop
// lines around them.
#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/rack/many_ports.h"
#include "app/rack/watch.h"
#include "app/rack/watch_port.h"
#include "app/single/run_setup.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "sys/clocks.h"
#include "ui/progress.h"

namespace zarnek::app {

int TakeWatchPorts(const char* text, std::string& usageError) {
    if (!runOptions.ports.empty()) return RefusePortsFields(text, usageError);
    // The one port of the fields: the PORT field's, or the saved one as a single run takes it
    // when the field is left out. Its trace is named by it, so it is checked after.
    const settings::CommandFields fields = settings::ParseCommandFields(text);
    const int named = FieldsPort(fields);
    runOptions.ports = {named != 0 ? named : settings::settingsRecord.portNumber};
    usageError = TraceConflict(fields, runOptions.ports, runOptions.trace);
    return usageError.empty() ? 0 : kUsageStatus;
}

int RunWatch(const char* text, std::string_view version, std::string& usageError) {
    if (const int refused = TakeWatchPorts(text, usageError); refused != 0) return refused;
    // Each port's watch writes its own trace; the command writes none. The log is opened and the
    // settings saved here, once.
    if (const int prepared = PrepareRunWithoutTrace(text, version, usageError); prepared != 0) {
        return prepared;
    }

    watchCommand = WatchCommand{};
    watchCommand.every = runOptions.every;
    watchCommand.startNs = sys::MonotonicNs();
    std::vector<std::vector<std::string>> words;
    for (const int port : runOptions.ports) {
        WatchedPort watched;
        watched.port = port;
        watchCommand.ports.push_back(watched);
        words.push_back(WatchRunWords(settings::settingsRecord, port, runOptions));
    }
    const char* fileName = settings::settingsRecord.fileName.data();
    if (RunLogOpen()) {
        AppendRunLogLine(FormatWatchStartLine(LogStamp(), version, watchCommand, fileName));
    }
    FollowWatches(words, runOptions.quiet);
    const int status = watchCommand.stopSignal != 0 ? 128 + watchCommand.stopSignal : 0;
    if (RunLogOpen()) {
        AppendRunLogLine(FormatWatchStopLine(LogStamp(), version, watchCommand, status,
                                             sys::MonotonicNs() - watchCommand.startNs));
    }
    FinishRun();
    return status;
}

int RunWatchPort(const char* text, std::string_view version, std::string& error) {
    // The trace is begun by each download; the run only checks it, as its command did.
    WatchPortRun run;
    run.trace = runOptions.trace;
    if (const int prepared = PrepareRunWithoutTrace(text, version, error); prepared != 0) {
        return prepared;
    }
    run.port = settings::settingsRecord.portNumber;
    run.version = std::string(version);
    run.restMs = static_cast<std::uint32_t>(runOptions.every) * 1000u;
    reportWatchStates = true;
    StopWithCommand();
    ui::PreparePass(true);
    for (;;) {
        RunWatchCycle(run);
        // One blocked wait per cycle: an idle port's greeting has waited out the pause already.
        if (run.restLeftMs > 0) sys::SleepMs(run.restLeftMs);
    }
}

}  // namespace zarnek::app
