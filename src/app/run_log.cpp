// The run log's lines and its file: each line goes out in one write at the end of the file, so
// that downloads on several ports may share one log without tearing each other's lines.
#include "app/run_log.h"

#include <array>
#include <cstdio>

#include "link/output.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "link/transfer.h"

namespace zarnek::app {

namespace {

link::OutputFile logFile = link::kNoOutputFile;
std::string logVersion;
volatile bool passRunning = false;
std::uint64_t passStartNs = 0;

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
    if (logFile != link::kNoOutputFile)
        (void)link::WriteOutputFile(logFile, line.data(), line.size());
}

std::string Stamp() {
    std::array<char, 32> stamp{};
    link::LocalTimeStamp(stamp.data());
    return stamp.data();
}

}  // namespace

int passAttempts = 0;

std::string_view OutcomeWord(int status) {
    if (status == 0) return "completed";
    return status > 128 ? "stopped" : "failed";
}

std::string FormatNoticeLine(std::string_view stamp, std::string_view version, int portNumber,
                             const NoticeEntry& notice, std::string_view answer) {
    std::string line = Head(stamp, version, "notice");
    line += " port=" + std::to_string(portNumber);
    line += " kind=" + std::to_string(static_cast<int>(notice.kind));
    line += " style=";
    line += NoticeStyleName(notice.style);
    line += " text=" + Quoted(notice.text);
    if (notice.detail != nullptr && *notice.detail != '\0') {
        line += " detail=" + Quoted(notice.detail);
    }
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
    line += " rate=" + std::to_string(settings::RateOfRow(record.rateIndex));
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
    logFile = link::OpenOutputFile(path, link::OutputMode::Append);
    logVersion = version;
    return logFile != link::kNoOutputFile;
}

bool RunLogOpen() { return logFile != link::kNoOutputFile; }

void CloseRunLog() {
    link::CloseOutputFile(logFile);
    logFile = link::kNoOutputFile;
}

void LogNotice(const NoticeEntry& notice, std::string_view answer) {
    if (logFile == link::kNoOutputFile) return;
    WriteLine(
        FormatNoticeLine(Stamp(), logVersion, settings::settingsRecord.portNumber, notice, answer));
}

void NotePassStart(std::uint64_t startNs) {
    passStartNs = startNs;
    passRunning = true;
}

void LogPass(const PassReport& report) {
    passRunning = false;
    if (logFile == link::kNoOutputFile) return;
    WriteLine(FormatPassLine(Stamp(), logVersion, settings::settingsRecord, report));
}

void AppendRunLogLine(std::string_view line) {
    if (logFile != link::kNoOutputFile)
        (void)link::WriteOutputFile(logFile, line.data(), line.size());
}

namespace {

// The pieces of a line in a fixed buffer, without allocation: for a signal handler.
struct SignalLine {
    std::array<char, 2048> bytes{};
    std::size_t n = 0;

    SignalLine& Put(std::string_view s) {
        for (const char c : s) {
            if (n < bytes.size()) bytes[n++] = c;
        }
        return *this;
    }
    SignalLine& Dec(std::uint64_t v, int minDigits = 1) {
        std::array<char, 20> d{};
        int k = 0;
        do {
            d[static_cast<std::size_t>(k++)] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 || k < minDigits);
        while (k > 0) Put(std::string_view(&d[static_cast<std::size_t>(--k)], 1));
        return *this;
    }
};

}  // namespace

void LogStopAtSignal(int status) {
    if (logFile == link::kNoOutputFile || !passRunning) return;
    const auto& record = settings::settingsRecord;
    SignalLine l;
    std::array<char, 32> stamp{};
    link::LocalTimeStampAtSignal(stamp.data());
    l.Put(stamp.data()).Put(" zarnek ").Put(logVersion).Put(" run outcome=stopped status=");
    l.Dec(static_cast<std::uint64_t>(status)).Put(" file=");
    // The name holds at most 259 bytes, 4 each when escaped: the quoted text fits.
    std::array<char, 4 * settings::kMaxPath + 2> name{};
    const std::size_t nameLength = link::trace::format::Quoted(
        name.data(), std::string_view(record.fileName.data(),
                                      std::char_traits<char>::length(record.fileName.data())));
    l.Put(std::string_view(name.data(), nameLength));
    l.Put(" port=").Dec(static_cast<std::uint64_t>(record.portNumber));
    l.Put(" rate=").Dec(settings::RateOfRow(record.rateIndex));
    l.Put(record.linkMode == settings::LinkMode::Cradle ? " link=cradle" : " link=direct");
    l.Put(" records=").Dec(static_cast<std::uint64_t>(link::recordsAcknowledged));
    l.Put(" bytes=").Dec(static_cast<std::uint64_t>(link::bytesAcknowledged));
    l.Put(" attempts=").Dec(static_cast<std::uint64_t>(passAttempts));
    const std::uint64_t ms = (link::MonotonicNs() - passStartNs) / 1'000'000;
    l.Put(" seconds=").Dec(ms / 1000).Put(".").Dec(ms % 1000, 3).Put("\n");
    (void)link::WriteOutputFile(logFile, l.bytes.data(), l.n);
}

}  // namespace zarnek::app
