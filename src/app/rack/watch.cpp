// Watch mode's shared parts: the reports of a port's watch to the command, what the command
// keeps of each port, its display lines and the log's lines.
#include "app/rack/watch.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "app/log/run_log.h"
#include "app/ports/port_list.h"
#include "app/rack/many_ports.h"
#include "link/trace.h"
#include "ui/progress_report.h"

namespace zarnek::app {

WatchCommand watchCommand;

namespace {

constexpr std::string_view kReportHead = "\x1ewatch ";

struct StateName {
    WatchState state;
    std::string_view name;
};
constexpr std::array<StateName, 5> kStateNames{{
    {WatchState::Starting, "starting"},
    {WatchState::Waiting, "waiting"},
    {WatchState::Downloading, "downloading"},
    {WatchState::PortDown, "port-down"},
    {WatchState::FileDown, "file-down"},
}};

std::string Head(std::string_view stamp, std::string_view version, std::string_view event) {
    return LineHead(stamp, version, "watch " + std::string(event));
}

std::string Seconds(std::uint64_t ms) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", static_cast<double>(ms) / 1000.0);
    return text.data();
}

// One line per report: a reason never breaks it.
std::string OneLine(std::string_view why) {
    std::string out;
    for (const char c : why) out += c == '\n' || c == '\r' ? ' ' : c;
    return out;
}

template <typename T>
bool TakeNumber(std::string_view& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return true;
}

}  // namespace

std::string LastOutcomeText(const WatchedPort& port) {
    if (port.lastStatus == 0 || port.lastWhy.empty()) return OutcomeText(port.lastStatus);
    return "failed (" + port.lastWhy + ")";
}

std::string FormatWatchReport(const WatchReport& report) {
    std::string line(kReportHead);
    if (report.kind == WatchReport::Kind::Ended) {
        line += "ended " + std::to_string(report.status) + ' ' + std::to_string(report.records) +
                ' ' + std::to_string(report.ms);
        if (!report.why.empty()) line += ' ' + OneLine(report.why);
        return line + '\n';
    }
    for (const StateName& s : kStateNames) {
        if (s.state == report.state) line += s.name;
    }
    if (!report.why.empty()) line += ' ' + OneLine(report.why);
    return line + '\n';
}

bool ParseWatchReport(std::string_view line, WatchReport& report) {
    if (line.substr(0, kReportHead.size()) != kReportHead) return false;
    line.remove_prefix(kReportHead.size());
    WatchReport r;
    if (line.substr(0, 6) == "ended ") {
        line.remove_prefix(6);
        r.kind = WatchReport::Kind::Ended;
        if (!TakeNumber(line, r.status) || !TakeNumber(line, r.records) ||
            !TakeNumber(line, r.ms) || r.records < 0) {
            return false;
        }
        r.why = line;
        report = r;
        return true;
    }
    const std::size_t blank = line.find(' ');
    const std::string_view name = line.substr(0, blank);
    bool known = false;
    for (const StateName& s : kStateNames) {
        if (s.name == name) {
            r.state = s.state;
            known = true;
        }
    }
    if (!known) return false;
    if (blank != std::string_view::npos) r.why = line.substr(blank + 1);
    report = r;
    return true;
}

std::string NotePortState(WatchLogState& state, bool down, std::string_view why,
                          std::string_view stamp, std::string_view version, int port) {
    if (!PortStateMoves(state, down, why)) return {};
    state.portDown = down;
    state.portWhy = down ? std::string(why) : std::string();
    std::string line = Head(stamp, version, "port=" + std::to_string(port));
    if (down) {
        line += " state=port-down why=" + QuotedWord(why);
    } else {
        line += " state=port-up";
    }
    return line + '\n';
}

std::string FormatPortChangeLine(std::string_view stamp, std::string_view version, int port) {
    return Head(stamp, version, "port=" + std::to_string(port)) + " state=port-change\n";
}

std::string NoteFileState(WatchLogState& state, bool down, std::string_view why,
                          std::string_view stamp, std::string_view version, int port,
                          std::string_view fileName) {
    if (!FileStateMoves(state, down, why)) return {};
    state.fileDown = down;
    state.fileWhy = down ? std::string(why) : std::string();
    std::string line = Head(stamp, version, "port=" + std::to_string(port));
    line += " file=" + QuotedWord(fileName);
    if (down) {
        line += " state=file-down why=" + QuotedWord(why);
    } else {
        line += " state=file-ready";
    }
    return line + '\n';
}

WatchLineKind TakeWatchLine(WatchedPort& port, std::string_view line, std::string_view stamp) {
    if (TakeProgress(port, line)) {
        port.state = WatchState::Downloading;
        return WatchLineKind::State;
    }
    WatchReport report;
    if (!ParseWatchReport(line, report)) return WatchLineKind::Text;
    if (report.kind == WatchReport::Kind::Ended) {
        port.hasLast = true;
        port.lastStamp = stamp;
        port.lastStatus = report.status;
        port.lastWhy = report.why;
        port.lastRecords = report.records;
        port.lastMs = report.ms;
        ++(report.status == 0 ? port.completed : port.failed);
        return WatchLineKind::Ended;
    }
    port.state = report.state;
    port.why = report.why;
    if (report.state == WatchState::Downloading) {
        port.percent = 0;
        port.records = 0;
    }
    return WatchLineKind::State;
}

std::string WatchStateText(const WatchedPort& port) {
    switch (port.state) {
        case WatchState::Starting:
            return "starting";
        case WatchState::Waiting:
            return "waiting for a terminal";
        case WatchState::Downloading: {
            std::array<char, 48> text{};
            std::snprintf(text.data(), text.size(), "downloading %3d%% %lld records",
                          static_cast<int>(port.percent), static_cast<long long>(port.records));
            return text.data();
        }
        case WatchState::PortDown:
            return "port not available: " + port.why;
        case WatchState::FileDown:
            break;
    }
    return "file not ready: " + port.why;
}

std::string FormatWatchEndedLine(const WatchedPort& port) {
    return "COM" + std::to_string(port.port) + ": " + port.lastStamp + ": " +
           LastOutcomeText(port) + ", " + std::to_string(port.lastRecords) + " records, " +
           Seconds(port.lastMs) + " s (" + std::to_string(port.completed) + " completed, " +
           std::to_string(port.failed) + " failed)";
}

std::string FormatWatchStartLine(std::string_view stamp, std::string_view version,
                                 const WatchCommand& command, std::string_view fileName) {
    std::vector<int> ports;
    for (const WatchedPort& p : command.ports) ports.push_back(p.port);
    std::string line = Head(stamp, version, "start");
    line += " ports=" + FormatPortList(ports);
    line += " file=" + QuotedWord(fileName);
    line += " every=" + std::to_string(command.every);
    return line + '\n';
}

std::string FormatWatchRestartLine(std::string_view stamp, std::string_view version, int port,
                                   int status) {
    return Head(stamp, version, "port=" + std::to_string(port)) +
           " state=restarted status=" + std::to_string(status) + '\n';
}

std::string FormatWatchStopLine(std::string_view stamp, std::string_view version,
                                const WatchCommand& command, int status, std::uint64_t ns) {
    int completed = 0;
    int failed = 0;
    std::string perPort;
    for (const WatchedPort& p : command.ports) {
        completed += p.completed;
        failed += p.failed;
        perPort += " com" + std::to_string(p.port) + "=" + std::to_string(p.completed) + "/" +
                   std::to_string(p.failed);
    }
    std::string line = Head(stamp, version, "stop");
    line += " status=" + std::to_string(status);
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.3f", static_cast<double>(ns) / 1e9);
    line += " seconds=";
    line += seconds.data();
    line += " completed=" + std::to_string(completed) + " failed=" + std::to_string(failed);
    // Each port's downloads as completed/failed.
    line += perPort;
    return line + '\n';
}

std::vector<std::string> WatchRunWords(const settings::SettingsRecord& record, int port,
                                       const RunOptions& options) {
    std::vector<std::string> words = PortRunWords(record, port, options);
    // "--port-child --quiet --retries N ...": a watch never retries (its terminal is greeted
    // again instead), so --retries makes way for the watch's own options.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--retries") {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
            const std::vector<std::string> watch = {"--watch", "--every",
                                                    std::to_string(options.every)};
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), watch.begin(),
                         watch.end());
            break;
        }
    }
    return words;
}

}  // namespace zarnek::app
