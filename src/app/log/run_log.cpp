// The run log's lines and its file: each line goes out in one write at the end of the file, so
// that downloads on several ports may share one log without tearing each other's lines.
#include "app/log/run_log.h"

#include <array>
#include <charconv>

#include "link/lookup_check.h"
#include "link/output.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "settings/settings_file.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"

namespace zarnek::app {

namespace {

link::OutputFile logFile = link::kNoOutputFile;
// The name it was opened by: a line finds the file there anew once the log has been rotated.
std::string logPath;
std::string logVersion;
// A run line is due if a stop signal comes: from the start of an unattended run, or of a pass,
// until the pass has its own line.
volatile bool lineDue = false;
std::uint64_t passStartNs = 0;
bool writeFailed = false;
std::string failure;
void (*runLogSink)(std::string_view line) = nullptr;

// A log moved away or removed (logrotate's move, a scheduled rename on Windows) is left to
// whoever moved it, and the line goes to a new file at the name. A name that cannot be opened
// now keeps the lines going to the file held, so that none is lost.
void FollowLogName() {
    if (!link::OutputFileMoved(logPath.c_str(), logFile)) return;
    const link::OutputFile fresh = link::OpenOutputFile(logPath.c_str(), link::OutputMode::Append);
    if (fresh == link::kNoOutputFile) return;
    link::CloseOutputFile(logFile);
    logFile = fresh;
}

// The same at a stop signal: the file held stays open, the program is ending.
void FollowLogNameAtStop() {
    if (!link::OutputFileMoved(logPath.c_str(), logFile)) return;
    const link::OutputFile fresh = link::ReopenOutputFileAtStop(logPath.c_str());
    if (fresh != link::kNoOutputFile) logFile = fresh;
}

void WriteLine(std::string_view line) {
    if (logFile == link::kNoOutputFile) return;
    FollowLogName();
    if (!link::AppendOutputLine(logFile, line.data(), line.size()) && !writeFailed) {
        // Told once, at the end: the download goes on and keeps its own status.
        writeFailed = true;
        failure = link::LastOutputError();
    }
}

}  // namespace

std::string LogStamp() {
    std::array<char, 32> stamp{};
    sys::LocalTimeStamp(stamp.data());
    return stamp.data();
}

int passAttempts = 0;

std::string_view OutcomeWord(int status) {
    if (status == 0) return "completed";
    return status > 128 ? "stopped" : "failed";
}

std::string FormatNoticeLine(std::string_view stamp, std::string_view version, int portNumber,
                             const LoggedNotice& notice, std::string_view answer) {
    std::string line = LineHead(stamp, version, "notice");
    line += " port=" + std::to_string(portNumber);
    line += " kind=" + std::to_string(notice.kind);
    line += " style=";
    line += notice.style;
    line += " text=" + QuotedWord(notice.text);
    if (!notice.detail.empty()) line += " detail=" + QuotedWord(notice.detail);
    if (!answer.empty()) {
        line += " answer=";
        line += answer;
    }
    return line + '\n';
}

namespace {

// A line in a fixed buffer, built without allocation so that a signal handler may build one.
// The longest run line (a name of kMaxPath bytes, each escaped) fits; past the end, bytes are
// left out.
struct LineBuffer {
    std::array<char, 2048> bytes{};
    std::size_t n = 0;

    LineBuffer& Put(std::string_view s) {
        for (const char c : s) {
            if (n < bytes.size()) bytes[n++] = c;
        }
        return *this;
    }
    LineBuffer& Dec(std::int64_t v) {
        std::array<char, 24> d{};
        return Put(std::string_view(d.data(), std::to_chars(d.begin(), d.end(), v).ptr - d.data()));
    }
    // 16 hex digits: a checksum as every line gives it.
    LineBuffer& Hex(std::uint64_t v) {
        for (int shift = 60; shift >= 0; shift -= 4)
            Put({&"0123456789abcdef"[(v >> shift) & 0xF], 1});
        return *this;
    }
    // A version of the lookup file as every line gives it: "size=N sum=16HEX".
    LineBuffer& Version(std::int64_t size, std::uint64_t sum) {
        return Put("size=").Dec(size).Put(" sum=").Hex(sum);
    }
    std::string_view Text() const { return {bytes.data(), n}; }
};

// The run line of a pass with `report`'s figures. Nothing here allocates or takes a lock, so
// the stop handler builds its line with it too; the seconds are the time's nearest thousandth.
void PutPassLine(LineBuffer& l, std::string_view stamp, std::string_view version,
                 const settings::SettingsRecord& record, const PassReport& report,
                 bool fileRefused) {
    l.Put(stamp).Put(" zarnek ").Put(version).Put(" run outcome=").Put(OutcomeWord(report.status));
    l.Put(" status=").Dec(report.status).Put(" file=");
    if (fileRefused) {
        l.Put(kRefusedFile);
    } else {
        // The name holds fewer than kMaxPath bytes, 4 each when escaped: the quoted text fits.
        std::array<char, 4 * settings::kMaxPath + 2> name{};
        const std::string_view text(record.fileName.data(),
                                    std::char_traits<char>::length(record.fileName.data()));
        l.Put(std::string_view(name.data(), link::trace::format::Quoted(name.data(), text)));
    }
    if (report.checked) l.Put(" ").Version(report.size, report.sum);
    l.Put(" port=").Dec(record.portNumber);
    l.Put(" rate=").Dec(settings::RateOfRow(record.rateIndex));
    l.Put(record.linkMode == settings::LinkMode::Cradle ? " link=cradle" : " link=direct");
    l.Put(" records=").Dec(report.records).Put(" bytes=").Dec(report.bytes);
    l.Put(" attempts=").Dec(report.attempts).Put(" seconds=");
    std::array<char, 32> seconds{};
    const auto end =
        std::to_chars(seconds.begin(), seconds.end(), static_cast<double>(report.ns) / 1e9,
                      std::chars_format::fixed, 3);
    l.Put(std::string_view(seconds.data(), end.ptr - seconds.data())).Put("\n");
}

// `report` with the version of the file that the pass's last check passed, when one did: the
// size and the sum that the send compared with.
PassReport WithCheckedVersion(PassReport report) {
    if (link::lookupCheck) {
        report.checked = true;
        report.size = link::lookupCheck->size;
        report.sum = link::lookupCheck->checksum;
    }
    return report;
}

}  // namespace

std::string FormatPassLine(std::string_view stamp, std::string_view version,
                           const settings::SettingsRecord& record, const PassReport& report,
                           bool fileRefused) {
    LineBuffer l;
    PutPassLine(l, stamp, version, record, report, fileRefused);
    return std::string(l.Text());
}

namespace {

struct FieldWords {
    const char* name;   // as the usage names the field
    std::string kept;   // the saved value, for the log
    std::string saved;  // the same, for a person
};

FieldWords WordsOf(settings::CommandField field, const settings::SettingsRecord& record) {
    using settings::CommandField;
    switch (field) {
        case CommandField::Port:
            return {"PORT", std::to_string(record.portNumber),
                    "port " + std::to_string(record.portNumber)};
        case CommandField::Rate: {
            const std::string rate = std::to_string(settings::RateOfRow(record.rateIndex));
            return {"RATE", rate, "rate " + rate + " bps"};
        }
        case CommandField::Link: {
            const bool cradle = record.linkMode == settings::LinkMode::Cradle;
            return {"LINK", cradle ? "cradle" : "direct",
                    cradle ? "link 2 (Cradle-IR)" : "link 1 (RS232 or IrDA)"};
        }
        case CommandField::Notify:
            return {"NOTIFY", std::to_string(record.notifySuccess),
                    "notify flag " + std::to_string(record.notifySuccess)};
        case CommandField::File:
            break;
    }
    return {"FILE", QuotedWord(record.fileName.data()), "file name"};
}

void TellSettingsLine(std::string_view text) {
    sys::WriteStream(sys::Stream::Err, "zarnek: " + std::string(text) + "\n");
    WriteLine(FormatSettingsLine(LogStamp(), logVersion, text));
}

}  // namespace

std::string FieldNotTakenText(const settings::FieldNotTaken& field,
                              const settings::SettingsRecord& record) {
    const FieldWords words = WordsOf(field.field, record);
    return std::string("the ") + words.name + " field " + QuotedWord(field.given) +
           " was not taken: the saved " + words.saved + " is used";
}

std::string FormatFieldLine(std::string_view stamp, std::string_view version,
                            const settings::FieldNotTaken& field,
                            const settings::SettingsRecord& record) {
    const FieldWords words = WordsOf(field.field, record);
    return LineHead(stamp, version, "field") + " name=" + words.name +
           " given=" + QuotedWord(field.given) + " kept=" + words.kept + '\n';
}

std::string FormatSettingsLine(std::string_view stamp, std::string_view version,
                               std::string_view text) {
    return LineHead(stamp, version, "settings") + " text=" + QuotedWord(text) + '\n';
}

void TellSettingsFields(const std::vector<settings::FieldNotTaken>& notTaken) {
    settings::settingsNote = TellSettingsLine;
    const auto& record = settings::settingsRecord;
    for (const auto& field : notTaken) {
        sys::WriteStream(sys::Stream::Err, "zarnek: " + FieldNotTakenText(field, record) + "\n");
        WriteLine(FormatFieldLine(LogStamp(), logVersion, field, record));
    }
}

bool OpenRunLog(const char* path, std::string_view version) {
    (void)CloseRunLog();
    // The stamp of a line written at a signal carries the offset found now.
    sys::NoteLocalTimeOffset();
    logFile = link::OpenOutputFile(path, link::OutputMode::Append);
    logPath = path;
    logVersion = version;
    writeFailed = false;
    failure.clear();
    return logFile != link::kNoOutputFile;
}

std::string QuotedWord(std::string_view text) {
    std::string out(4 * text.size() + 2, '\0');
    out.resize(link::trace::format::Quoted(out.data(), text));
    return out;
}

std::string SumText(std::uint64_t sum) {
    LineBuffer l;
    return std::string(l.Hex(sum).Text());
}

std::string VersionFields(std::int64_t size, std::uint64_t sum) {
    LineBuffer l;
    return std::string(l.Version(size, sum).Text());
}

std::string LineHead(std::string_view stamp, std::string_view version, std::string_view event) {
    std::string line(stamp);
    line += " zarnek ";
    line += version;
    line += ' ';
    line += event;
    return line;
}

bool RunLogOpen() { return logFile != link::kNoOutputFile || runLogSink != nullptr; }

bool CloseRunLog(std::string* why) {
    lineDue = false;
    link::CloseOutputFile(logFile);
    logFile = link::kNoOutputFile;
    if (why != nullptr) *why = failure;
    const bool whole = !writeFailed;
    writeFailed = false;
    return whole;
}

void LogNotice(const LoggedNotice& notice, std::string_view answer) {
    if (logFile == link::kNoOutputFile) return;
    WriteLine(FormatNoticeLine(LogStamp(), logVersion, settings::settingsRecord.portNumber, notice,
                               answer));
}

void NotePassStart(std::uint64_t startNs) {
    passStartNs = startNs;
    lineDue = true;
}

void LogPass(const PassReport& report) {
    lineDue = false;
    if (!RunLogOpen()) return;
    const std::string line = FormatPassLine(LogStamp(), logVersion, settings::settingsRecord,
                                            WithCheckedVersion(report), settings::fileNameRejected);
    WriteLine(line);
    if (runLogSink != nullptr) runLogSink(line);
}

void CopyRunLogLinesTo(void (*sink)(std::string_view line), std::string_view version) {
    runLogSink = sink;
    logVersion = version;
}

void AppendRunLogLine(std::string_view line) {
    if (logFile != link::kNoOutputFile) {
        FollowLogName();
        (void)link::AppendOutputLine(logFile, line.data(), line.size());
    }
    if (runLogSink != nullptr) runLogSink(line);
}

void LogStopAtSignal(int status) {
    if (logFile == link::kNoOutputFile || !lineDue) return;
    FollowLogNameAtStop();
    std::array<char, 32> stamp{};
    sys::LocalTimeStampAtSignal(stamp.data());
    // Whole milliseconds, as far as the pass had come.
    const std::uint64_t ms = (sys::MonotonicNs() - passStartNs) / 1'000'000;
    const PassReport report = WithCheckedVersion(
        {status, passAttempts, link::recordsAcknowledged, link::bytesAcknowledged, ms * 1'000'000});
    LineBuffer l;
    PutPassLine(l, stamp.data(), logVersion, settings::settingsRecord, report,
                settings::fileNameRejected);
    link::WriteOutputFileAtStop(logFile, l.bytes.data(), l.n);
}

}  // namespace zarnek::app
