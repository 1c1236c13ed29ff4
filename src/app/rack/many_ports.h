// One command, many ports (--ports): the command starts the program once per port, each a
// single quiet run on that port, follows them, and sums up. What both platforms share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/options.h"
#include "app/rack/supervisor.h"
#include "settings/command_line.h"
#include "settings/settings.h"

namespace zarnek::app {

// The exit status of a --ports command of which at least one port did not complete.
inline constexpr int kNotEveryPortCompleted = 107;

enum class PortPhase { Starting, Sending, Ended };

// One port's run as the command follows it: the supervisor's record, and how far it came.
struct PortRun : RackRun {
    PortPhase phase = PortPhase::Starting;
};

// The command under way: one instance, for the platform part to follow and the summary.
struct PortsCommand {
    std::vector<PortRun> ports;  // in port order
    std::int64_t fileRecords = 0;
    // The version that the command checked and holds open for every port's run: the bytes and
    // the checksum of its check; fileChecked once it passed.
    bool fileChecked = false;
    std::int64_t fileSize = 0;
    std::uint64_t fileSum = 0;
    std::uint64_t startNs = 0;
    int stopSignal = 0;  // the stop signal passed on to every port's run, or 0
};
extern PortsCommand portsCommand;

// The name of port `port`'s trace: the port before the extension of the last name in the path
// ("wire.log" -> "wire-com3.log", "traces/wire" -> "traces/wire-com3").
std::string TraceNameForPort(std::string_view trace, int port);

// The words (after the program's name) that start port `port`'s own run: the internal option,
// --quiet, the command's --retries, the file held for the runs (--held-file, when `held` is
// given), --log and the port's trace, then "--" and the five fields as `record` holds them, the
// file name byte for byte.
std::vector<std::string> PortRunWords(const settings::SettingsRecord& record, int port,
                                      const RunOptions& options, const HeldFile& held = {});

// The Windows command line after the program's name (what the run's WinMain receives) for
// `words`, such that the run's SplitCommandText gives back every option word, and its
// command-line parser the last word's file field, byte for byte: a word with a blank, a tab or
// nothing in it goes in double quotes, and the file field of the last word always does (its
// trailing backslash included). False when a word holds a double quote, which no quoting of that
// grammar carries (no Windows name holds one).
bool PortRunCommandText(const std::vector<std::string>& words, std::string& out);

// Takes a whole line that a port's run wrote (NextRunLine): true for a progress report, which
// moves the port on; false for the run's own text, which is left to the caller.
bool TakePortRunLine(PortRun& run, std::string_view line);
void EndPortRun(PortRun& run, int status, std::uint64_t nowNs);

// The outcome of a port's exit status in words: "completed", "failed (terminal not ready)",
// "stopped (signal 15)".
std::string OutcomeText(int status);

struct PortCounts {
    int completed = 0;
    int failed = 0;
    int stopped = 0;
    int running = 0;
};
PortCounts CountPorts(const PortsCommand& command);

// The line of one port while it runs, or once it has ended: "COM3   42%   120 of 400 records
// sending".
std::string FormatPortLine(const PortRun& run, std::int64_t fileRecords);
// One line per port in port order (port, outcome, status, records, seconds), the version of the
// file once it was checked ("file: 4120 bytes, sum 0123456789abcdef"), then the total ("8 ports:
// 7 completed, 1 failed").
std::string FormatSummary(const PortsCommand& command);
// The command's status: 128 + the stop signal, 0 when every port completed, else 107.
int CommandStatus(const PortsCommand& command);
// The run log's line for the whole command, with the version of the file once it was checked;
// `detail` goes before the seconds ("line=12 length=300").
std::string FormatPortsLogLine(std::string_view stamp, std::string_view version,
                               const PortsCommand& command, std::string_view fileName, int status,
                               std::string_view detail, std::uint64_t ns);

// The whole command, from the fields to the summary: the fields taken (a PORT field that names
// a port is a usage error), each port's trace checked, the log opened and the settings saved
// once, the file checked once before any port is opened, then every port's run at once.
// Returns the exit status; a usage error returns kUsageStatus with `usageError` set and nothing
// saved or sent.
int RunManyPorts(const char* text, std::string_view version, std::string& usageError);

// The port that the fields name (0 for none).
int FieldsPort(const settings::CommandFields& fields);
// Why the trace of one of `ports` may not be written (it would be the lookup file that the
// fields name, the settings file or the log), or empty when each may.
std::string TraceConflict(const settings::CommandFields& fields, const std::vector<int>& ports,
                          const std::string& trace);
// With --ports: 0 when the fields name no port and every port's trace may be written; else
// kUsageStatus, with `usageError` saying why.
int RefusePortsFields(const char* text, std::string& usageError);

// The supervisor's first user (rack_users.cpp, on both platforms). Starts every
// port's run of portsCommand at once, with `words[i]` for port i, follows each and shows the
// rows unless `quiet`, until every one has ended. A stop signal is passed on to every run and
// kept in portsCommand.stopSignal.
void FollowPortRuns(const std::vector<std::vector<std::string>>& words, bool quiet);
// Shows the summary where the platform shows it besides stdout and the log (Windows: the rack's
// window keeps it until Close when a port did not complete, or every port completed and
// `notify`; else the window closes), never with `quiet`.
void PresentPortsSummary(const std::string& summary, bool anyFailed, bool notify, bool quiet);

}  // namespace zarnek::app
