// --ports and --watch as the supervisor's two users: what each takes from its runs' lines, what
// it does when a run ends, and the rows it hands the face.
#include <string>
#include <vector>

#include "app/log/run_log.h"
#include "app/rack/many_ports.h"
#include "app/rack/rack_rows.h"
#include "app/rack/service.h"
#include "app/rack/supervisor.h"
#include "app/rack/watch.h"
#include "app/single/notices.h"
#include "app/version.h"
#include "sys/std_streams.h"
#include "ui/rack_view.h"

namespace zarnek::app {

namespace {

std::string PortName(int port) { return "COM" + std::to_string(port); }

RackRun& PortsRun(std::size_t i) { return portsCommand.ports[i]; }

RackMove PortsLine(std::size_t i, std::string_view line) {
    PortRun& run = portsCommand.ports[i];
    if (TakePortRunLine(run, line)) return RackMove::Row;
    ui::RackText(PortName(run.port), line, RunTextPriority(line));
    return RackMove::None;
}

RackMove PortsEnded(std::size_t i, bool) {
    PortRun& run = portsCommand.ports[i];
    run.phase = PortPhase::Ended;
    ui::RackEndedLine(FormatPortLine(run, portsCommand.fileRecords), OutcomePriority(run.status));
    return RackMove::Counts;
}

void ShowPorts() {
    for (std::size_t i = 0; i < portsCommand.ports.size(); ++i) {
        ui::SetRackRow(i, PortRow(portsCommand.ports[i], portsCommand.fileRecords));
    }
    ui::SetRackTotals(PortsTotals(portsCommand));
}

bool watchQuiet = false;

// The journal is where a service's trouble is read: there a port or the file that goes, and
// comes back, is a line too (elsewhere the log has it, and a terminal its row).
void NoteStateInJournal(const WatchedPort& port, WatchState was) {
    const auto down = [](WatchState s) {
        return s == WatchState::PortDown || s == WatchState::FileDown;
    };
    if (watchQuiet || port.state == was || !(down(was) || down(port.state))) return;
    if (!sys::StreamIsJournal(sys::Stream::Err)) return;
    ui::RackText(PortName(port.port), WatchStateText(port), WatchStatePriority(port.state));
}

RackRun& WatchRun(std::size_t i) { return watchCommand.ports[i]; }

RackMove WatchLine(std::size_t i, std::string_view line) {
    WatchedPort& port = watchCommand.ports[i];
    const WatchState was = port.state;
    switch (TakeWatchLine(port, line, LogStamp())) {
        case WatchLineKind::Ended:
            ui::RackEndedLine(FormatWatchEndedLine(port), OutcomePriority(port.lastStatus));
            return RackMove::Counts;
        case WatchLineKind::State:
            NoteStateInJournal(port, was);
            return RackMove::Row;
        case WatchLineKind::Text:
            break;
    }
    // The written notices are in the log, and each download's outcome has its line.
    if (!watchQuiet && line.substr(0, kProgramTitle.size()) != kProgramTitle) {
        ui::RackText(PortName(port.port), line, RunTextPriority(line));
    }
    return RackMove::None;
}

// A port's watch ends only when something went wrong with it (it was killed, or its setup
// failed): the supervisor starts it again an --every later, so that one that fails at once
// cannot spin.
RackMove WatchEnded(std::size_t i, bool stopping) {
    if (stopping) return RackMove::None;
    WatchedPort& port = watchCommand.ports[i];
    port.state = WatchState::Starting;
    if (RunLogOpen()) {
        AppendRunLogLine(FormatWatchRestartLine(LogStamp(), kVersion, port.port, port.status));
    }
    return RackMove::Row;
}

void ShowWatch() {
    const std::string now = LogStamp();
    for (std::size_t i = 0; i < watchCommand.ports.size(); ++i) {
        ui::SetRackRow(i, WatchRow(watchCommand.ports[i], now));
    }
    ui::SetRackTotals(WatchTotals(watchCommand));
}

}  // namespace

void FollowPortRuns(const std::vector<std::vector<std::string>>& words, bool quiet) {
    const RackUser user{.run = PortsRun,
                        .line = PortsLine,
                        .ended = PortsEnded,
                        .show = ShowPorts,
                        .serviceStatus = [] { return PortsServiceStatus(portsCommand); }};
    const int stop = SuperviseRack(words, user, PortsFace(words.size(), quiet));
    if (stop != 0) portsCommand.stopSignal = stop;
}

void PresentPortsSummary(const std::string&, bool anyFailed, bool notify, bool quiet) {
    // The summary went to stdout; a face that can hold it keeps it until it is closed.
    ui::FinishRackView(!quiet && (anyFailed || notify));
}

void FollowWatches(const std::vector<std::vector<std::string>>& words, bool quiet) {
    watchQuiet = quiet;
    const RackUser user{.run = WatchRun,
                        .line = WatchLine,
                        .ended = WatchEnded,
                        .show = ShowWatch,
                        .serviceStatus = [] { return WatchServiceStatus(watchCommand); },
                        .restart = true,
                        .every = watchCommand.every};
    watchCommand.stopSignal = SuperviseRack(words, user, WatchFace(words.size(), quiet));
    ui::FinishRackView(false);
}

}  // namespace zarnek::app
