// The supervisor of a rack's runs, which --ports and --watch both use: one port's run as the
// supervisor follows it, the one reading of what a run writes, when an ended run starts again,
// and the platform part that starts the runs, follows them and passes a stop on to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/rack_view.h"

namespace zarnek::app {

// The exit status of a port's run that could not be started, as of a program that could not
// start.
inline constexpr int kRunNotStarted = 100;

// A line that a port's run writes without a line end is cut here, so that a run cannot make the
// supervisor hold an endless line.
inline constexpr std::size_t kLongestRunLine = 4096;

// The supervisor reads its runs' pipes at most this often (ns): a run reports its progress
// a few times a second, and a wake-up per report would take the CPU from the runs in the middle
// of their exchanges. A run that ends, and a stop, are seen at once.
inline constexpr std::uint64_t kLookEveryNs = 250'000'000;

// One port's run as the supervisor follows it. The commands' own records of a port (PortRun,
// WatchedPort) begin with it.
struct RackRun {
    int port = 0;
    std::int32_t percent = 0;   // as the run last reported
    std::int64_t records = 0;   // acknowledged, as the run last reported
    int status = 0;             // the exit status of its last run, once ended
    std::uint64_t startNs = 0;  // when its (last) run started
    std::uint64_t endNs = 0;    // when its last run ended
    int restarts = 0;           // times its run ended and was started again
    std::string partial;        // what its run wrote after its last line end
};

// Takes what a run wrote a line at a time: true, with `line` set (without its LF or CR LF), while
// `bytes` completes a line; a line that never ends is cut at kLongestRunLine. An unfinished line
// waits in run.partial for the next bytes; "\n" ends it.
bool NextRunLine(RackRun& run, std::string_view& bytes, std::string& line);
// A progress report taken into the run: true when `line` is one.
bool TakeProgress(RackRun& run, std::string_view line);
// The run ended with `status` (its exit status, or 128 + the signal that ended it) at `nowNs`.
void EndRackRun(RackRun& run, int status, std::uint64_t nowNs);
// When a watched port's run that ended (or could not start) at `nowNs` is started again: an
// --every later, so that a run that fails at once cannot spin.
std::uint64_t RestartAtNs(std::uint64_t nowNs, int everySeconds);

// What a turn of the supervisor found a port's row to have done.
enum class RackMove {
    None,
    Row,     // the row shows something new
    Counts,  // and a count of outcomes moved
};

// The supervisor's user: --ports or --watch, as plain functions over its own records.
struct RackUser {
    // The supervisor's part of port i's record.
    RackRun& (*run)(std::size_t i) = nullptr;
    // A whole line that port i's run wrote (NextRunLine): a progress report (TakeProgress), a
    // report of the user's own, or the run's text.
    RackMove (*line)(std::size_t i, std::string_view line) = nullptr;
    // Port i's run has ended: its last words taken, its status in run(i).status (EndRackRun),
    // and, with restart and no stop, run(i).restarts counted. `stopping` once a stop has been
    // passed on to the runs. A run that could not start ends so too, with kRunNotStarted.
    RackMove (*ended)(std::size_t i, bool stopping) = nullptr;
    // Port i's run is about to be started again (restart only; may be null).
    void (*restarted)(std::size_t i) = nullptr;
    // Hands the face every port's row and the totals line (ui::SetRackRow, ui::SetRackTotals).
    void (*show)() = nullptr;
    // The rack's state in one line for a service manager ("8 ports watched, ...").
    std::string (*serviceStatus)() = nullptr;
    // A watch: each run that ends is started again RestartAtNs later, until a stop.
    bool restart = false;
    int every = 5;
};

// Platform part. Opens the face, starts port i's run with `words[i]` for every port at once (no
// more after a stop), follows each until it ends (and, with user.restart, starts it again until
// a stop), passes a stop on to every run, and returns once every run has ended after the last
// draw of the face, which stays open for ui::FinishRackView. Returns the stop signal passed on to
// the runs, or 0 when none was (Windows: a person's Stop).
int SuperviseRack(const std::vector<std::vector<std::string>>& words, const RackUser& user,
                  const ui::RackFace& face);

}  // namespace zarnek::app
