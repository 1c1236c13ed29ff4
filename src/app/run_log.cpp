// The run log's lines and its file: each line goes out in one write at the end of the file, so
// that downloads on several ports may share one log without tearing each other's lines.
#include "app/run_log.h"

#include <array>
#include <cstdio>

#include "app/output.h"
#include "link/serial_link.h"
#include "link/trace.h"

namespace zarnek::app {

namespace {

OutputFile logFile = kNoOutputFile;
std::string logVersion;

std::string Quoted(std::string_view text) {
    std::string out(4 * text.size() + 2, '\0');
    out.resize(link::trace::format::Quoted(out.data(), text));
    return out;
}

std::string Head(std::string_view stamp, std::string_view version, std::string_view event) {
    std::string line(stamp);
    line += " zarnek ";
    line += version;
    line += ' ';
    line += event;
    return line;
}

void WriteLine(const std::string& line) {
    if (logFile != kNoOutputFile) (void)WriteOutputFile(logFile, line.data(), line.size());
}

std::string Stamp() {
    std::array<char, 32> stamp{};
    LocalTimeStamp(stamp.data());
    return stamp.data();
}

}  // namespace

std::string_view OutcomeWord(int status) { return status == 0 ? "completed" : "failed"; }

std::string FormatNoticeLine(std::string_view stamp, std::string_view version, int portNumber,
                             const NoticeEntry& notice, std::string_view answer) {
    std::string line = Head(stamp, version, "notice");
    line += " port=" + std::to_string(portNumber);
    line += " kind=" + std::to_string(static_cast<int>(notice.kind));
    line += " style=";
    line += NoticeStyleName(notice.style);
    line += " text=" + Quoted(notice.text);
    if (!answer.empty()) {
        line += " answer=";
        line += answer;
    }
    return line + '\n';
}

std::string FormatPassLine(std::string_view stamp, std::string_view version,
                           const settings::SettingsRecord& record, const PassReport& report) {
    std::string line = Head(stamp, version, "run");
    line += " outcome=";
    line += OutcomeWord(report.status);
    line += " status=" + std::to_string(report.status);
    line += " file=" + Quoted(record.fileName.data());
    line += " port=" + std::to_string(record.portNumber);
    const auto row = static_cast<std::size_t>(record.rateIndex);
    line += " rate=" + std::to_string(row < link::kRates.size() ? link::kRates[row] : 0);
    line += record.linkMode == settings::LinkMode::Cradle ? " link=cradle" : " link=direct";
    line += " records=" + std::to_string(report.records);
    line += " bytes=" + std::to_string(report.bytes);
    line += " attempts=" + std::to_string(report.attempts);
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.3f", static_cast<double>(report.ns) / 1e9);
    line += " seconds=";
    line += seconds.data();
    return line + '\n';
}

bool OpenRunLog(const char* path, std::string_view version) {
    CloseRunLog();
    logFile = OpenOutputFile(path, OutputMode::Append);
    logVersion = version;
    return logFile != kNoOutputFile;
}

bool RunLogOpen() { return logFile != kNoOutputFile; }

void CloseRunLog() {
    CloseOutputFile(logFile);
    logFile = kNoOutputFile;
}

void LogNotice(const NoticeEntry& notice, std::string_view answer) {
    if (logFile == kNoOutputFile) return;
    WriteLine(
        FormatNoticeLine(Stamp(), logVersion, settings::settingsRecord.portNumber, notice, answer));
}

void LogPass(const PassReport& report) {
    if (logFile == kNoOutputFile) return;
    WriteLine(FormatPassLine(Stamp(), logVersion, settings::settingsRecord, report));
}

}  // namespace zarnek::app
