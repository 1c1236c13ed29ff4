// One command, many ports: the fields and the file taken once, one single run per port started
// by the platform part, and the summary, the log line and the status that sum them up.
#include "app/rack/many_ports.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/log/run_log.h"
#include "app/ports/port_list.h"
#include "app/single/run_setup.h"
#include "link/output.h"
#include "link/trace.h"
#include "ui/progress_report.h"

namespace zarnek::app {

// Turns one command for many ports into the words of a single run per port, tracks each run
// through its progress lines and exit status, and sums the runs up as text, a log line and one
// status. PortRunWords builds the argument list, and PortRunCommandText joins such a list where a
// single string is needed. A run begins as Starting, becomes Sending with a progress line and
// Ended with its status, and CountPorts sorts the runs by that phase and status for the summary,
// the log line and the exit status. The instance below is the shared state, but the functions here
// work only on what they are passed.
PortsCommand portsCommand;

namespace {

// `format` must take exactly one double: 1500000000 ns with "%.2f" gives "1.50".
std::string Seconds(std::uint64_t ns, const char* format) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), format, static_cast<double>(ns) / 1e9);
    return text.data();
}

}  // namespace

// Splits the name at its extension and puts the port between the halves, so that runs going on at
// once do not share a trace. "traces.d/wire" for port 3 becomes "traces.d/wire-com3": its last dot
// stands before the name, so the port goes at the end.
std::string TraceNameForPort(std::string_view trace, int port) {
    // The null device takes every port's trace as it is; a name made from it would be a file
    // beside the devices, or a device name that no file may have.
    if (link::NamesNullDevice(std::string(trace).c_str())) return std::string(trace);
    const std::size_t slash = trace.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = trace.rfind('.');
    // A dot that begins the name (".trace") or stands in a directory is no extension.
    if (dot == std::string_view::npos || dot <= nameStart) dot = trace.size();
    std::string out(trace.substr(0, dot));
    out += "-com" + std::to_string(port);
    out += trace.substr(dot);
    return out;
}

std::vector<std::string> PortRunWords(const settings::SettingsRecord& record, int port,
                                      const RunOptions& options, const HeldFile& held) {
    std::vector<std::string> words = {"--port-child", "--quiet", "--retries",
                                      std::to_string(options.retries)};
    if (held.given) {
        words.push_back("--held-file");
        words.push_back(HeldFileValue(held));
    }
    if (!options.log.empty()) {
        words.push_back("--log");
        words.push_back(link::OutputNameForRun(options.log));
    }
    if (!options.trace.empty()) {
        words.push_back("--trace");
        words.push_back(TraceNameForPort(options.trace, port));
    }
    // PortRunCommandText knows the fields by the "--" just before the last word, so nothing may
    // come between the two or after them.
    words.push_back("--");
    // A copy takes the port, so the caller's record stays as it is for the next port.
    settings::SettingsRecord fields = record;
    fields.portNumber = port;
    words.push_back(settings::CommandFieldsText(fields));
    return words;
}

// On false, `out` still holds the words before the refused one, so it must not be used.
// Backslashes are copied as they are, never doubled.
bool PortRunCommandText(const std::vector<std::string>& words, std::string& out) {
    auto quoted = [](std::string_view word) { return '"' + std::string(word) + '"'; };
    out.clear();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.find('"') != std::string::npos) return false;
        if (i > 0) out += ' ';
        // The field word a b.txt,3 becomes "a b.txt",3 with the quotes around the file field
        // alone; without a comma the whole word is quoted.
        if (i + 1 == words.size() && i > 0 && words[i - 1] == "--") {
            // The file field ends at its first comma, which no name on a command line holds; the
            // parser takes one pair of quotes off the field, and the blanks inside stay.
            const std::size_t comma = std::min(word.find(','), word.size());
            out += quoted(std::string_view(word).substr(0, comma)) + word.substr(comma);
        } else if (word.empty() || word.find_first_of(" \t") != std::string::npos) {
            out += quoted(word);
        } else {
            out += word;
        }
    }
    return true;
}

// Lines must be taken before EndPortRun: a progress line after it would set the phase back to
// Sending, and CountPorts would count the port as running again.
bool TakePortRunLine(PortRun& run, std::string_view line) {
    if (!TakeProgress(run, line)) return false;
    run.phase = PortPhase::Sending;
    return true;
}

void EndPortRun(PortRun& run, int status, std::uint64_t nowNs) {
    run.phase = PortPhase::Ended;
    EndRackRun(run, status, nowNs);
}

// Statuses 101 to 107 index the table in order, so 105 gives "failed (terminal not ready)"; a new
// reason needs both the table and the bounds changed. Above 128 the rest is the signal, so 143
// gives "stopped (signal 15)", while 128 itself is no signal.
std::string OutcomeText(int status) {
    static constexpr std::array<const char*, 7> kWhy = {
        "file not opened",    "port not opened", "cradle not configured",   "port settings refused",
        "terminal not ready", "record rejected", "not every port completed"};
    if (status == 0) return "completed";
    if (status > 128) return "stopped (signal " + std::to_string(status - 128) + ")";
    if (status >= 101 && status <= 107) {
        return std::string("failed (") + kWhy[static_cast<std::size_t>(status - 101)] + ")";
    }
    if (status == kUsageStatus) return "failed (its options or files were refused)";
    if (status == kRunNotStarted) return "failed (could not start)";
    return "failed (status " + std::to_string(status) + ")";
}

PortCounts CountPorts(const PortsCommand& command) {
    PortCounts counts;
    for (const PortRun& run : command.ports) {
        // The phase is tested first because a status counts only once the run has ended. Each port
        // lands in exactly one count, so the four add up to the number of ports.
        if (run.phase != PortPhase::Ended) {
            ++counts.running;
        } else if (run.status == 0) {
            ++counts.completed;
        } else if (run.status > 128) {
            ++counts.stopped;
        } else {
            ++counts.failed;
        }
    }
    return counts;
}

std::string FormatPortLine(const PortRun& run, std::int64_t fileRecords) {
    std::array<char, 96> line{};
    const char* phase = run.phase == PortPhase::Starting ? "starting" : "sending";
    const std::string how = run.phase == PortPhase::Ended ? OutcomeText(run.status) : phase;
    std::snprintf(line.data(), line.size(), "COM%-3d %3d%% %7lld of %lld records  ", run.port,
                  static_cast<int>(run.percent), static_cast<long long>(run.records),
                  static_cast<long long>(fileRecords));
    // `how` is a std::string, so this joins text and moves no pointer; the outcome is added
    // outside the fixed buffer and cannot be cut by its size.
    return line.data() + how;
}

// Meant for when every run has ended: the total names no running ports, and the unsigned time
// difference would wrap if endNs were still below startNs.
std::string FormatSummary(const PortsCommand& command) {
    std::string out;
    for (const PortRun& run : command.ports) {
        out += "COM" + std::to_string(run.port) + ": " + OutcomeText(run.status) + ", status " +
               std::to_string(run.status) + ", " + std::to_string(run.records) + " records, " +
               Seconds(run.endNs - run.startNs, "%.2f") + " s\n";
    }
    if (command.fileChecked) {
        out += "file: " + std::to_string(command.fileSize) + " bytes, sum " +
               SumText(command.fileSum) + '\n';
    }
    const PortCounts counts = CountPorts(command);
    out += std::to_string(command.ports.size()) +
           (command.ports.size() == 1 ? " port: " : " ports: ") + std::to_string(counts.completed) +
           " completed, " + std::to_string(counts.failed) + " failed";
    if (counts.stopped > 0) out += ", " + std::to_string(counts.stopped) + " stopped";
    return out + '\n';
}

int CommandStatus(const PortsCommand& command) {
    // The signal wins over the counts: after signal 15 the status is 143 even if every port had
    // completed.
    if (command.stopSignal != 0) return 128 + command.stopSignal;
    const PortCounts counts = CountPorts(command);
    return counts.completed == static_cast<int>(command.ports.size()) ? 0 : kNotEveryPortCompleted;
}

std::string FormatPortsLogLine(std::string_view stamp, std::string_view version,
                               const PortsCommand& command, std::string_view fileName, int status,
                               std::string_view detail, std::uint64_t ns) {
    std::vector<int> ports;
    std::vector<int> failed;
    for (const PortRun& run : command.ports) {
        ports.push_back(run.port);
        // Stopped ports go in here too, so not-completed= can name more ports than failed= counts:
        // with statuses 0, 105 and 143 the line has failed=1 and stopped=1 but lists two ports.
        if (run.phase == PortPhase::Ended && run.status != 0) failed.push_back(run.port);
    }
    const PortCounts counts = CountPorts(command);
    std::string line(stamp);
    line += " zarnek ";
    line += version;
    // With "ports" as its event word, EventOfLogLine returns None for this line.
    line += " ports list=" + FormatPortList(ports);
    line += " file=" + QuotedWord(fileName);
    if (command.fileChecked) line += ' ' + VersionFields(command.fileSize, command.fileSum);
    line += " completed=" + std::to_string(counts.completed);
    line += " failed=" + std::to_string(counts.failed);
    line += " stopped=" + std::to_string(counts.stopped);
    if (!failed.empty()) line += " not-completed=" + FormatPortList(failed);
    line += " status=" + std::to_string(status);
    // The detail goes in unquoted, so the caller must pass it as finished name=value words.
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += " seconds=" + Seconds(ns, "%.3f");
    return line + '\n';
}

}  // namespace zarnek::app
