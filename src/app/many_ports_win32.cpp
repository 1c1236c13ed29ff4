// --ports on Windows: the supervisor's runs, one per port, followed in the rack's window (none
// with --quiet), which stays with the summary when a port did not complete, or when every port
// completed and the settings ask to be told.
#include <string>
#include <vector>

#include "app/many_ports.h"
#include "app/notices.h"
#include "app/supervisor.h"
#include "ui/rack_view.h"

namespace zarnek::app {

namespace {

PortRun& Run(std::size_t i) { return portsCommand.ports[i]; }

RackMove Line(std::size_t i, std::string_view line) {
    ui::RackText("COM" + std::to_string(portsCommand.ports[i].port), line);
    return RackMove::None;
}

RackMove Ended(std::size_t i, bool) {
    portsCommand.ports[i].phase = PortPhase::Ended;
    return RackMove::Counts;
}

// A port's row: the port, its state (with the percent while it sends), its records and, once it
// has ended, its outcome with its status.
ui::RackRow Row(const PortRun& run) {
    ui::RackRow row;
    row[0] = "COM" + std::to_string(run.port);
    switch (run.phase) {
        case PortPhase::Starting:
        case PortPhase::Sending:
            // The supervisor takes the run's progress reports; the first one moves it on.
            row[1] = run.percent > 0 || run.records > 0
                         ? "sending " + std::to_string(run.percent) + "%"
                         : "starting";
            break;
        case PortPhase::Ended:
            row[1] = "ended";
            row[3] = OutcomeText(run.status) + ", status " + std::to_string(run.status);
            break;
    }
    row[2] = std::to_string(run.records) + " of " + std::to_string(portsCommand.fileRecords);
    return row;
}

void Show() {
    for (std::size_t i = 0; i < portsCommand.ports.size(); ++i) {
        ui::SetRackRow(i, Row(portsCommand.ports[i]));
    }
    const PortCounts c = CountPorts(portsCommand);
    const std::size_t n = portsCommand.ports.size();
    ui::SetRackTotals(std::to_string(n) + (n == 1 ? " port: " : " ports: ") +
                      std::to_string(c.completed) + " completed, " + std::to_string(c.failed) +
                      " failed, " + std::to_string(c.stopped) + " stopped, " +
                      std::to_string(c.running) + " running");
}

}  // namespace

void FollowPortRuns(const std::vector<std::vector<std::string>>& words, bool quiet) {
    RackUser user;
    user.run = [](std::size_t i) -> RackRun& { return Run(i); };
    user.line = Line;
    user.ended = Ended;
    user.show = Show;
    ui::RackFace face;
    const std::size_t n = words.size();
    face.title = "Download to " + std::to_string(n) + (n == 1 ? " port (" : " ports (") +
                 std::string(kProgramTitle) + ")";
    face.columns = {{{"Port"}, {"State"}, {"Records"}, {"Outcome"}}};
    face.rows = n;
    face.quiet = quiet;
    portsCommand.stopSignal = SuperviseRack(words, user, face);
    // A stop from outside (Ctrl-C, a closed console) ends the command without its summary.
    if (portsCommand.stopSignal != 0) ui::FinishRackView(false);
}

void PresentPortsSummary(const std::string&, bool anyFailed, bool notify, bool) {
    // The window's rows and totals are the summary; without a window this does nothing.
    ui::FinishRackView(anyFailed || notify);
}

}  // namespace zarnek::app
