// The rack's rows: each port's record in a few short cells, so that a row fits a terminal of
// 80 columns whole, and what is cut on a narrower one is what a person needs least.
#include "app/rack/rack_rows.h"

#include <array>
#include <string_view>

#include "app/single/notices.h"

namespace zarnek::app {

namespace {

std::string PortName(int port) { return "COM" + std::to_string(port); }

std::string PortCount(std::size_t ports) {
    return std::to_string(ports) + (ports == 1 ? " port" : " ports");
}

// A face of `ports` rows whose caption says what the rack does ("Download to 8 ports (...)").
ui::RackFace Face(std::string_view what, std::size_t ports, bool quiet,
                  const std::array<ui::RackColumn, ui::kRackColumns>& columns) {
    ui::RackFace face;
    face.title =
        std::string(what) + ' ' + PortCount(ports) + " (" + std::string(kProgramTitle) + ")";
    face.columns = columns;
    face.rows = ports;
    face.quiet = quiet;
    return face;
}

}  // namespace

ui::RackFace PortsFace(std::size_t ports, bool quiet) {
    // The outcome's words stay longest: the numbers go first.
    return Face("Download to", ports, quiet,
                {{{"Port", 0, 0, false},
                  {"Sent", 2, 0, true},
                  {"Records", 3, 0, true},
                  {"State", 1, 9, false}}});
}

ui::RackRow PortRow(const PortRun& run, std::int64_t fileRecords) {
    std::string how = run.phase == PortPhase::Starting ? "starting" : "sending";
    if (run.phase == PortPhase::Ended) {
        how = OutcomeText(run.status);
        // The status as the log gives it, one word that a narrow terminal cuts whole.
        if (run.status != 0) how += ", status=" + std::to_string(run.status);
    }
    return {PortName(run.port), std::to_string(run.percent) + "%",
            std::to_string(run.records) + " of " + std::to_string(fileRecords) + " records", how};
}

std::string PortsTotals(const PortsCommand& command) {
    const PortCounts c = CountPorts(command);
    return PortCount(command.ports.size()) + ": " + std::to_string(c.completed) + " completed, " +
           std::to_string(c.failed) + " failed, " + std::to_string(c.stopped) + " stopped, " +
           std::to_string(c.running) + " running";
}

ui::RackFace WatchFace(std::size_t ports, bool quiet) {
    // A port's reason for being down goes first, then the reason of the last outcome (its time
    // and its first word stay), then the counts.
    return Face("Watch of", ports, quiet,
                {{{"Port", 0, 0, false},
                  {"State", 3, 12, false},
                  {"Last download", 2, 18, false},
                  {"Downloads", 1, 0, false}}});
}

ui::RackRow WatchRow(const WatchedPort& port, std::string_view nowStamp) {
    std::string state;
    switch (port.state) {
        case WatchState::Starting:
            state = "starting";
            break;
        case WatchState::Waiting:
            state = "waiting";
            break;
        case WatchState::Downloading:
            // The records go first where the terminal is narrow.
            state = "sending " + std::to_string(port.percent) + "%, " +
                    std::to_string(port.records) + " records";
            break;
        case WatchState::PortDown:
            state = "port down: " + port.why;
            break;
        case WatchState::FileDown:
            state = "file down: " + port.why;
            break;
    }
    std::string last = "no download yet";
    if (port.hasLast) {
        // A stamp is "2027-01-02T23:16:33+00:00".
        const std::string_view stamp = port.lastStamp;
        const bool today = stamp.substr(0, 10) == nowStamp.substr(0, 10);
        last = today ? std::string(stamp.substr(11, 8))
                     : std::string(stamp.substr(0, 10)) + ' ' + std::string(stamp.substr(11, 8));
        last += ' ' + LastOutcomeText(port);
    }
    return {
        PortName(port.port), state, last,
        std::to_string(port.completed) + " completed, " + std::to_string(port.failed) + " failed"};
}

std::string WatchTotals(const WatchCommand& command) {
    int completed = 0;
    int failed = 0;
    for (const WatchedPort& port : command.ports) {
        completed += port.completed;
        failed += port.failed;
    }
    return PortCount(command.ports.size()) + " watched, every " + std::to_string(command.every) +
           " s: " + std::to_string(completed) + " completed, " + std::to_string(failed) + " failed";
}

}  // namespace zarnek::app
