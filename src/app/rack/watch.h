// Watch mode (--watch): every port of a --ports command, or the one port of the fields, greeted
// over and over, and each terminal that answers sent the file. What both platforms share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/options.h"
#include "app/rack/supervisor.h"
#include "settings/settings.h"

namespace zarnek::app {

// What a port's watch reports to the command, one line each (the progress of a download goes as
// the progress reports of a --ports run).
enum class WatchState {
    Starting,     // the port's run has not said anything yet
    Waiting,      // port open, file ready: greeting now and then, no terminal answering
    Downloading,  // a terminal answered: the file goes out
    PortDown,     // the port cannot be opened or set up (missing, busy, unplugged)
    FileDown,     // the lookup file is missing, locked, or has a line too long
};

struct WatchReport {
    enum class Kind { State, Ended } kind = Kind::State;
    WatchState state = WatchState::Waiting;
    // State: what keeps a port or the file down. Ended: what failed the download when the file
    // did (its check's detail, a change while it was sent, why it did not open), else empty.
    std::string why;
    // Ended: one download's outcome.
    int status = 0;
    std::int64_t records = 0;
    std::uint64_t ms = 0;
};

// A report as a line for the command (with its '\n'), and back; false for any other line.
std::string FormatWatchReport(const WatchReport& report);
bool ParseWatchReport(std::string_view line, WatchReport& report);

// What the log was last told of one port and of the file as that port sees it: each change is
// one line, and nothing is written while the state stays as it is.
struct WatchLogState {
    bool portDown = false;
    std::string portWhy;
    bool fileDown = false;
    std::string fileWhy;
};

// Whether the port's or the file's state would move: a line is due, and the time stamp for it.
inline bool PortStateMoves(const WatchLogState& state, bool down, std::string_view why) {
    return down != state.portDown || (down && why != state.portWhy);
}
inline bool FileStateMoves(const WatchLogState& state, bool down, std::string_view why) {
    return down != state.fileDown || (down && why != state.fileWhy);
}

// The line for the log when the port's state moves (down with `why`, or up again), else empty.
// The first state of a port is written only when it is down.
std::string NotePortState(WatchLogState& state, bool down, std::string_view why,
                          std::string_view stamp, std::string_view version, int port);
// The line for the log when the port's name has come to lead to another device, which the watch
// opens in its place.
std::string FormatPortChangeLine(std::string_view stamp, std::string_view version, int port);
std::string NoteFileState(WatchLogState& state, bool down, std::string_view why,
                          std::string_view stamp, std::string_view version, int port,
                          std::string_view fileName);

// One port as the command follows its watch: the supervisor's record (its progress that of the
// download under way), and what the watch reported.
struct WatchedPort : RackRun {
    WatchState state = WatchState::Starting;
    std::string why;
    int completed = 0;
    int failed = 0;
    bool hasLast = false;  // the last download:
    std::string lastStamp;
    int lastStatus = 0;
    std::string lastWhy;  // what the file did to it, when that failed it
    std::int64_t lastRecords = 0;
    std::uint64_t lastMs = 0;
};

struct WatchCommand {
    std::vector<WatchedPort> ports;  // in port order
    int every = 5;
    std::uint64_t startNs = 0;
    int stopSignal = 0;
};
extern WatchCommand watchCommand;

// What a line from a port's watch was, once taken into the port: a progress report or the
// watch's report of a state (the row moves), of an ended download (the counts move), or the
// run's own text (nothing taken).
enum class WatchLineKind { Text, State, Ended };
// Takes a whole line that a port's watch wrote (NextRunLine) into `port`; `stamp` is the local
// time now, kept as the last download's time.
WatchLineKind TakeWatchLine(WatchedPort& port, std::string_view line, std::string_view stamp);

// The state in words: "waiting for a terminal", "downloading  42%", "port not available: ...".
std::string WatchStateText(const WatchedPort& port);
// The last download's outcome in words: OutcomeText's, with what the file did to it in place of
// the status's words when the file failed it ("failed (the file changed while it was sent)").
std::string LastOutcomeText(const WatchedPort& port);
// The line of a download as it ends, where stderr is no terminal: "COM3: 2026-...: completed,
// 400 records, 3.21 s (2 completed, 0 failed)".
std::string FormatWatchEndedLine(const WatchedPort& port);

// The log's lines of the command itself.
std::string FormatWatchStartLine(std::string_view stamp, std::string_view version,
                                 const WatchCommand& command, std::string_view fileName);
// A port's watch ended by itself (`status`) and is started again.
std::string FormatWatchRestartLine(std::string_view stamp, std::string_view version, int port,
                                   int status);
std::string FormatWatchStopLine(std::string_view stamp, std::string_view version,
                                const WatchCommand& command, int status, std::uint64_t ns);

// The words that start port `port`'s watch: as a --ports run's, with --watch and --every in
// place of --retries.
std::vector<std::string> WatchRunWords(const settings::SettingsRecord& record, int port,
                                       const RunOptions& options);

// The ports that a watch's words name: --ports LIST (the PORT field left out or 0), or the one
// port of the fields (the PORT field's, or the saved one), each port's trace checked; 0, or
// kUsageStatus with `usageError` saying why. Nothing is saved.
int TakeWatchPorts(const char* text, std::string& usageError);

// The whole watch, from the fields until a stop: the fields taken (with --ports a PORT field
// that names a port is a usage error), each port's trace checked, the log opened and the
// settings saved once, then a watch per port started and started again whenever it ends.
// Returns the exit status: 128 + the stop signal, 0 when a person pressed Stop; kUsageStatus
// with `usageError` set and nothing saved or sent.
int RunWatch(const char* text, std::string_view version, std::string& usageError);

// One port's own watch (--port-child --watch): greets, downloads, reports, until a stop signal
// ends it. Returns only when its setup fails (kUsageStatus with `error` set).
int RunWatchPort(const char* text, std::string_view version, std::string& error);

// Platform part of a port's own watch: arranges that it stops as a run is stopped when its
// command stops it or goes (POSIX: the stop signals do that already; Windows: its standard
// input, a pipe from the command, reaching its end).
void StopWithCommand();

// The supervisor's second user (rack_users.cpp, on both platforms). Starts every port's
// watch, follows each, starts again one that ends, shows the display unless `quiet`; returns at a
// stop, with watchCommand.stopSignal set (0: Stop pressed) once every port's run has ended.
void FollowWatches(const std::vector<std::vector<std::string>>& words, bool quiet);

}  // namespace zarnek::app
