// The run log's lines and its file: each line goes out in one write at the end of the file, so
// that downloads on several ports may share one log without tearing each other's lines.
#include "app/run_log.h"

#include <array>
#include <charconv>
#include <cstdio>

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

// The sentinel kNoOutputFile means that no log is open: the writers below then do nothing, so
// callers need not test first.
link::OutputFile logFile = link::kNoOutputFile;
std::string logVersion;
// A run line is due if a stop signal comes: from the start of an unattended run, or of a pass,
// until the pass has its own line.
volatile bool lineDue = false;
// On the monotonic clock, as LogStopAtSignal subtracts it from sys::MonotonicNs().
std::uint64_t passStartNs = 0;
// Stays set from the first failed write until the log is closed or opened again, so `failure`
// keeps the first error's words and not the last one's.
bool writeFailed = false;
std::string failure;

void WriteLine(const std::string& line) {
    if (logFile == link::kNoOutputFile) return;
    // The write stands left of the &&, so each line is still tried after an earlier one failed;
    // only the recording of the error is skipped.
    if (!link::WriteOutputFile(logFile, line.data(), line.size()) && !writeFailed) {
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

// Global because LogStopAtSignal has no report to read it from: it must be current before a stop
// signal can come.
int passAttempts = 0;

// Negative statuses count as failed, and so does 128 itself; a stop is 128 plus a signal number,
// so 130 (signal 2) reads "stopped".
std::string_view OutcomeWord(int status) {
    if (status == 0) return "completed";
    return status > 128 ? "stopped" : "failed";
}

// Text and detail are quoted, but `answer` goes in bare and so has to be a single word. An empty
// detail or answer leaves its field out altogether.
std::string FormatNoticeLine(std::string_view stamp, std::string_view version, int portNumber,
                             const NoticeEntry& notice, std::string_view answer) {
    std::string line = LineHead(stamp, version, "notice");
    line += " port=" + std::to_string(portNumber);
    line += " kind=" + std::to_string(static_cast<int>(notice.kind));
    line += " style=";
    line += NoticeStyleName(notice.style);
    line += " text=" + QuotedWord(notice.text);
    if (notice.detail != nullptr && *notice.detail != '\0') {
        line += " detail=" + QuotedWord(notice.detail);
    }
    if (!answer.empty()) {
        line += " answer=";
        line += answer;
    }
    return line + '\n';
}

// LogStopAtSignal builds the same fields in the same order by hand, without these helpers: a field
// added or renamed here has to change there too.
std::string FormatPassLine(std::string_view stamp, std::string_view version,
                           const settings::SettingsRecord& record, const PassReport& report,
                           bool fileRefused) {
    std::string line = LineHead(stamp, version, "run");
    line += " outcome=";
    line += OutcomeWord(report.status);
    line += " status=" + std::to_string(report.status);
    line += " file=";
    line += fileRefused ? std::string(kRefusedFile) : QuotedWord(record.fileName.data());
    // Size and sum appear only for a file that was checked, so a reader of the log cannot take
    // zeros for a real version.
    if (report.checked) line += ' ' + VersionFields(report.size, report.sum);
    line += " port=" + std::to_string(record.portNumber);
    line += " rate=" + std::to_string(settings::RateOfRow(record.rateIndex));
    line += record.linkMode == settings::LinkMode::Cradle ? " link=cradle" : " link=direct";
    line += " records=" + std::to_string(report.records);
    line += " bytes=" + std::to_string(report.bytes);
    line += " attempts=" + std::to_string(report.attempts);
    std::array<char, 32> seconds{};
    // Rounds to the nearest millisecond: 1,999,600,000 ns gives 2.000, where the line written at a
    // signal cuts it to 1.999.
    std::snprintf(seconds.data(), seconds.size(), "%.3f", static_cast<double>(report.ns) / 1e9);
    line += " seconds=";
    line += seconds.data();
    return line + '\n';
}

namespace {

struct FieldWords {
    const char* name;   // as the usage names the field
    std::string kept;   // the saved value, for the log
    std::string saved;  // the same, for a person
};

// Reads the record as it is now, so it must be called while the record still holds the value used
// in place of the refused field.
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
            // File leaves the switch for the return at the end, which also gives the function a
            // value for an enumerator out of range.
            break;
    }
    return {"FILE", QuotedWord(record.fileName.data()), "file name"};
}

// Handed to the settings code as its settingsNote. The person is told on stderr even when no log
// is open.
void TellSettingsLine(std::string_view text) {
    sys::WriteStream(sys::Stream::Err, "zarnek: " + std::string(text) + "\n");
    WriteLine(FormatSettingsLine(LogStamp(), logVersion, text));
}

}  // namespace

// With a saved port of 3 the sentence ends "the saved port 3 is used"; for FILE it ends "the saved
// file name is used", without the name.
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

// Call it after OpenRunLog: before that the field lines reach stderr only, as WriteLine drops
// them.
void TellSettingsFields(const std::vector<settings::FieldNotTaken>& notTaken) {
    // Stays installed after the return, so later notes from the settings code take the same way,
    // also when `notTaken` is empty.
    settings::settingsNote = TellSettingsLine;
    const auto& record = settings::settingsRecord;
    for (const auto& field : notTaken) {
        sys::WriteStream(sys::Stream::Err, "zarnek: " + FieldNotTakenText(field, record) + "\n");
        WriteLine(FormatFieldLine(LogStamp(), logVersion, field, record));
    }
}

// A log still open is closed first and its write result dropped; a caller who wants that result
// must call CloseRunLog itself. On false no log is open, and later lines are dropped.
bool OpenRunLog(const char* path, std::string_view version) {
    (void)CloseRunLog();
    // The stamp of a line written at a signal carries the offset found now.
    sys::NoteLocalTimeOffset();
    logFile = link::OpenOutputFile(path, link::OutputMode::Append);
    logVersion = version;
    writeFailed = false;
    failure.clear();
    return logFile != link::kNoOutputFile;
}

std::string QuotedWord(std::string_view text) {
    // Room for the worst case, four bytes for each one escaped plus the two quotes: 3 bytes of
    // text reserve 14. The resize then cuts the string to what Quoted wrote.
    std::string out(4 * text.size() + 2, '\0');
    out.resize(link::trace::format::Quoted(out.data(), text));
    return out;
}

// Always 16 digits, zeros in front, plus the terminator: a sum of 255 gives 00000000000000ff.
// SignalLine::Hex must give the same text.
std::string SumText(std::uint64_t sum) {
    std::array<char, 17> text{};
    std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(sum));
    return text.data();
}

std::string VersionFields(std::int64_t size, std::uint64_t sum) {
    return "size=" + std::to_string(size) + " sum=" + SumText(sum);
}

// Ends without a space, so each field that a caller appends brings its own in front.
std::string LineHead(std::string_view stamp, std::string_view version, std::string_view event) {
    std::string line(stamp);
    line += " zarnek ";
    line += version;
    line += ' ';
    line += event;
    return line;
}

bool RunLogOpen() { return logFile != link::kNoOutputFile; }

// Returns whether each line sent through WriteLine was written whole, which is also true when no
// log was open. `why` gets the first error's words.
bool CloseRunLog(std::string* why) {
    // Cleared before the file is closed, so that a signal arriving in between does not write to a
    // closed file.
    lineDue = false;
    link::CloseOutputFile(logFile);
    logFile = link::kNoOutputFile;
    if (why != nullptr) *why = failure;
    const bool whole = !writeFailed;
    writeFailed = false;
    return whole;
}

void LogNotice(const NoticeEntry& notice, std::string_view answer) {
    if (logFile == link::kNoOutputFile) return;
    WriteLine(FormatNoticeLine(LogStamp(), logVersion, settings::settingsRecord.portNumber, notice,
                               answer));
}

// The start time is set before the flag, since LogStopAtSignal relies on it as soon as lineDue is
// true.
void NotePassStart(std::uint64_t startNs) {
    passStartNs = startNs;
    lineDue = true;
}

void LogPass(const PassReport& report) {
    // Cleared before the line is written: a signal during the write must not add a second line for
    // the same pass.
    lineDue = false;
    if (logFile == link::kNoOutputFile) return;
    PassReport versioned = report;
    // A check on record overrides the size and sum in the caller's report; without one the report
    // is logged as given.
    if (link::lookupCheck) {
        versioned.checked = true;
        versioned.size = link::lookupCheck->size;
        versioned.sum = link::lookupCheck->checksum;
    }
    WriteLine(FormatPassLine(LogStamp(), logVersion, settings::settingsRecord, versioned,
                             settings::fileNameRejected));
}

// The line must bring its own '\n'. A failed write is not counted in what CloseRunLog returns.
void AppendRunLogLine(std::string_view line) {
    if (logFile != link::kNoOutputFile)
        (void)link::WriteOutputFile(logFile, line.data(), line.size());
}

namespace {

// The pieces of a line in a fixed buffer, without allocation: for a signal handler.
struct SignalLine {
    std::array<char, 2048> bytes{};
    std::size_t n = 0;

    // Bytes beyond the buffer are dropped silently, so an overlong line loses its end, the '\n'
    // included, but never overruns.
    SignalLine& Put(std::string_view s) {
        for (const char c : s) {
            if (n < bytes.size()) bytes[n++] = c;
        }
        return *this;
    }
    SignalLine& Dec(std::uint64_t v, int minDigits = 1) {
        // 20 digits hold the largest 64-bit value. to_chars neither allocates nor terminates the
        // text, hence the length taken from its end pointer.
        std::array<char, 20> d{};
        const auto k =
            static_cast<int>(std::to_chars(d.data(), d.data() + d.size(), v).ptr - d.data());
        for (int pad = k; pad < minDigits; ++pad) Put("0");
        return Put(std::string_view(d.data(), static_cast<std::size_t>(k)));
    }
    SignalLine& Hex(std::uint64_t v) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            Put(std::string_view(&"0123456789abcdef"[(v >> shift) & 0xF], 1));
        }
        return *this;
    }
};

}  // namespace

// Runs in a signal handler, so it formats on the stack and only reads the shared state. The
// counters give what was acknowledged up to the signal.
void LogStopAtSignal(int status) {
    if (logFile == link::kNoOutputFile || !lineDue) return;
    const auto& record = settings::settingsRecord;
    SignalLine l;
    std::array<char, 32> stamp{};
    // Uses the offset that OpenRunLog noted, as looking up the time zone is not allowed in a
    // handler.
    sys::LocalTimeStampAtSignal(stamp.data());
    l.Put(stamp.data()).Put(" zarnek ").Put(logVersion).Put(" run outcome=stopped status=");
    l.Dec(static_cast<std::uint64_t>(status)).Put(" file=");
    if (settings::fileNameRejected) {
        l.Put(kRefusedFile);
    } else {
        // The name holds at most 259 bytes, 4 each when escaped: the quoted text fits.
        std::array<char, 4 * settings::kMaxPath + 2> name{};
        const std::size_t nameLength = link::trace::format::Quoted(
            name.data(), std::string_view(record.fileName.data(),
                                          std::char_traits<char>::length(record.fileName.data())));
        l.Put(std::string_view(name.data(), nameLength));
    }
    if (link::lookupCheck) {
        l.Put(" size=").Dec(static_cast<std::uint64_t>(link::lookupCheck->size)).Put(" sum=");
        l.Hex(link::lookupCheck->checksum);
    }
    l.Put(" port=").Dec(static_cast<std::uint64_t>(record.portNumber));
    l.Put(" rate=").Dec(settings::RateOfRow(record.rateIndex));
    l.Put(record.linkMode == settings::LinkMode::Cradle ? " link=cradle" : " link=direct");
    l.Put(" records=").Dec(static_cast<std::uint64_t>(link::recordsAcknowledged));
    l.Put(" bytes=").Dec(static_cast<std::uint64_t>(link::bytesAcknowledged));
    l.Put(" attempts=").Dec(static_cast<std::uint64_t>(passAttempts));
    // Whole milliseconds, split without floating point: 3,210,456,789 ns is 3210 ms, written
    // 3.210; 5 ms needs the padding to read 0.005.
    const std::uint64_t ms = (sys::MonotonicNs() - passStartNs) / 1'000'000;
    l.Put(" seconds=").Dec(ms / 1000).Put(".").Dec(ms % 1000, 3).Put("\n");
    link::WriteOutputFileAtStop(logFile, l.bytes.data(), l.n);
}

}  // namespace zarnek::app
