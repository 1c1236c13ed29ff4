// --watch on Windows: the supervisor's runs, one watch per port, each started again when it
// ends, followed in the rack's window (none with --quiet) until a stop: the window's Stop, its
// close box or Esc, Ctrl-C, Ctrl-Break, a closed console, log-off, shutdown, or StopRack.
#include <string>
#include <vector>

#include "app/many_ports.h"
#include "app/notices.h"
#include "app/run_log.h"
#include "app/supervisor.h"
#include "app/version.h"
#include "app/watch.h"
#include "sys/std_streams.h"
#include "ui/rack_view.h"

namespace zarnek::app {

namespace {

bool quietWatch = false;  // --quiet: nothing is shown, on a console neither

void ShowText(const WatchedPort& port, std::string_view line) {
    if (quietWatch || line.substr(0, kProgramTitle.size()) == kProgramTitle) return;
    ui::RackText("COM" + std::to_string(port.port), line);
}

void ShowEnded(const WatchedPort& port) {
    if (!quietWatch && sys::StreamAvailable(sys::Stream::Err)) {
        sys::WriteStream(sys::Stream::Err, FormatWatchEndedLine(port) + "\n");
    }
}

RackMove Line(std::size_t i, std::string_view line) {
    WatchedPort& port = watchCommand.ports[i];
    switch (TakeWatchLine(port, line, LogStamp())) {
        case WatchLineKind::Text:
            ShowText(port, line);
            return RackMove::None;
        case WatchLineKind::State:
            return RackMove::Row;
        case WatchLineKind::Ended:
            ShowEnded(port);
            break;
    }
    return RackMove::Counts;
}

RackMove Ended(std::size_t i, bool stopping) {
    const WatchedPort& port = watchCommand.ports[i];
    // A port's run ends only when something went wrong with it: it is started again an --every
    // later, so that one that fails at once cannot spin.
    if (!stopping && RunLogOpen()) {
        AppendRunLogLine(FormatWatchRestartLine(LogStamp(), kVersion, port.port, port.status));
    }
    return RackMove::Row;
}

void Restarted(std::size_t i) {
    WatchedPort& port = watchCommand.ports[i];
    ++port.restarts;
    port.state = WatchState::Starting;
}

// A port's row: the port, its state (with the percent while it downloads), the records of the
// download under way or of the last one, and the last outcome with its status and the counts.
ui::RackRow Row(const WatchedPort& port) {
    ui::RackRow row;
    row[0] = "COM" + std::to_string(port.port);
    const bool downloading = port.state == WatchState::Downloading;
    row[1] =
        downloading ? "downloading " + std::to_string(port.percent) + "%" : WatchStateText(port);
    if (downloading) {
        row[2] = std::to_string(port.records);
    } else if (port.hasLast) {
        row[2] = std::to_string(port.lastRecords);
    }
    row[3] = port.hasLast ? port.lastStamp + " " + OutcomeText(port.lastStatus) + ", status " +
                                std::to_string(port.lastStatus)
                          : "none";
    row[3] += "; " + std::to_string(port.completed) + " completed, " + std::to_string(port.failed) +
              " failed";
    return row;
}

void Show() {
    int completed = 0;
    int failed = 0;
    for (std::size_t i = 0; i < watchCommand.ports.size(); ++i) {
        const WatchedPort& port = watchCommand.ports[i];
        ui::SetRackRow(i, Row(port));
        completed += port.completed;
        failed += port.failed;
    }
    const std::size_t n = watchCommand.ports.size();
    ui::SetRackTotals(std::to_string(n) +
                      (n == 1 ? " port watched, every " : " ports watched, every ") +
                      std::to_string(watchCommand.every) + " s: " + std::to_string(completed) +
                      " completed, " + std::to_string(failed) + " failed");
}

}  // namespace

void FollowWatches(const std::vector<std::vector<std::string>>& words, bool quiet) {
    quietWatch = quiet;
    RackUser user;
    user.run = [](std::size_t i) -> RackRun& { return watchCommand.ports[i]; };
    user.line = Line;
    user.ended = Ended;
    user.restarted = Restarted;
    user.show = Show;
    user.restart = true;
    user.every = watchCommand.every;
    ui::RackFace face;
    face.title = "Watch (" + std::string(kProgramTitle) + ")";
    face.columns = {{{"Port"}, {"State"}, {"Records"}, {"Last download"}}};
    face.rows = words.size();
    face.quiet = quiet;
    watchCommand.stopSignal = SuperviseRack(words, user, face);
    ui::FinishRackView(false);
}

}  // namespace zarnek::app
