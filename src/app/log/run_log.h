// The run log (--log FILE): one line per notice shown or written, and one per download with its
// outcome, appended to a file that others may read while it grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/command_line.h"
#include "settings/settings.h"

namespace zarnek::app {

// What one download pass did, for its line.
struct PassReport {
    int status = 0;  // the exit status it earns: 0, 101 to 106, 128 + a signal
    int attempts = 0;
    std::int64_t records = 0;  // acknowledged in the last attempt
    std::int64_t bytes = 0;    // their data bytes
    std::uint64_t ns = 0;      // from the start of the pass
    // The version of the file that the last attempt's check passed (size and checksum); none
    // when no check passed. LogPass takes it from that check.
    bool checked = false;
    std::int64_t size = 0;
    std::uint64_t sum = 0;
};

// A notice as its line in the log gives it.
struct LoggedNotice {
    int kind = 0;
    std::string_view style;  // "information", "question", ...
    std::string_view text;
    std::string_view detail;  // what only the written notice and the log add; may be empty
};

// Transfer attempts of the pass under way, or of the last one; counted by the main loop.
extern int passAttempts;

// Opens `path` for appending; false when it cannot be opened (LastOutputError says why).
// `version` goes on every line. Once the file has been moved away or removed (a rotation), the
// next line opens it anew at `path`.
bool OpenRunLog(const char* path, std::string_view version);
bool RunLogOpen();
// False when some line could not be written (a full disk); `why` then says why.
bool CloseRunLog(std::string* why = nullptr);

// The file of a pass line whose file field was refused: no name, since the record still holds
// the saved one, which this run did not try.
inline constexpr std::string_view kRefusedFile = "refused";

// `answer` is "yes" or "no" for the retry question, empty for every other notice.
void LogNotice(const LoggedNotice& notice, std::string_view answer);
// A pass begins, or an unattended run whose pass is still to come (a stop before it still
// gets the run's line): what LogStopAtSignal needs to know.
void NotePassStart(std::uint64_t startNs);
void LogPass(const PassReport& report);
// A line made elsewhere (a --ports command's own), ending in '\n', in one write as every line;
// a failure to write it is not told.
void AppendRunLogLine(std::string_view line);
// From now on every line made for the log is also handed to `sink` as the log has it, with or
// without a log file (a Windows service's events; `version` goes on the lines); RunLogOpen is
// then true.
void CopyRunLogLinesTo(void (*sink)(std::string_view line), std::string_view version);
// For a handler of the signals that end the program, with async-signal-safe calls only: the
// line of the pass under way, if any, with the outcome "stopped" and `status`.
void LogStopAtSignal(int status);

// The settings' lines for the user, on the error stream where written notices go (never a box)
// and in the log: one for each command-line field that was given and not taken, with the saved
// value used instead; and, through the settings layer, one when a save was refused.
void TellSettingsFields(const std::vector<settings::FieldNotTaken>& notTaken);

// The local time that every line of the log begins with (ISO 8601 with its offset).
std::string LogStamp();

// A value of a log line as its quoted word (the trace's quoting), and the start of every line:
// the stamp, the program and its version, and `event` ("run", "notice", "watch start", ...).
std::string QuotedWord(std::string_view text);
std::string LineHead(std::string_view stamp, std::string_view version, std::string_view event);

// A checksum of the file as the logs and the summary give it: 16 hex digits.
std::string SumText(std::uint64_t sum);
// A version of the file as the lines give it: "size=N sum=16HEX".
std::string VersionFields(std::int64_t size, std::uint64_t sum);

// The lines themselves, apart from the file, each ending in '\n'.
std::string FormatNoticeLine(std::string_view stamp, std::string_view version, int portNumber,
                             const LoggedNotice& notice, std::string_view answer);
// `fileRefused`: the file field of the command line was refused (file=refused).
std::string FormatPassLine(std::string_view stamp, std::string_view version,
                           const settings::SettingsRecord& record, const PassReport& report,
                           bool fileRefused = false);

// A field given and not taken, and the saved value that `record` keeps instead: the log's line
// (name=, given=, kept=) and the text for the error stream.
std::string FormatFieldLine(std::string_view stamp, std::string_view version,
                            const settings::FieldNotTaken& field,
                            const settings::SettingsRecord& record);
std::string FieldNotTakenText(const settings::FieldNotTaken& field,
                              const settings::SettingsRecord& record);
std::string FormatSettingsLine(std::string_view stamp, std::string_view version,
                               std::string_view text);

// The outcome of an exit status in a word: completed or failed (a pass that a signal ends is
// "stopped", from LogStopAtSignal).
std::string_view OutcomeWord(int status);

}  // namespace zarnek::app
