// The options that stand before the fields of the command line, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarnek::app {

enum class Command { Run, Help, Version, ListPorts };

inline constexpr int kMaxRetries = 99;
inline constexpr int kDefaultEvery = 5;
inline constexpr int kMaxEvery = 3600;

// The lookup file as a --ports command checked it and holds it open for its ports' runs: the
// descriptor (on Windows the handle's value) that every run inherits, and the size and the
// checksum that the command's check found, which each run's own check must find again.
struct HeldFile {
    bool given = false;
    std::uint64_t handle = 0;
    std::int64_t size = 0;
    std::uint64_t sum = 0;
};

// The value of --held-file: "HANDLE:SIZE:SUM", decimal, decimal and 16 hex digits.
std::string HeldFileValue(const HeldFile& held);
bool TakeHeldFile(std::string_view value, HeldFile& held);

struct RunOptions {
    Command command = Command::Run;
    std::string trace;  // empty: no trace
    std::string log;    // empty: no run log
    bool quiet = false;
    int retries = 0;
    // The words that held the values of --trace and --log, for a platform that checks them
    // against its own form of the command line.
    std::size_t traceWord = 0;
    std::size_t logWord = 0;
    std::vector<int> ports;  // --ports: one download per port, at once; empty: a single run
    // The run is one port's download started by a --ports command (never given by users): it
    // saves no settings and reports its progress to the command on stderr.
    bool portChild = false;
    // --held-file: a port's run reads the command's checked file, never the file by its name.
    HeldFile held;
    // --watch: every port greeted over and over, and each terminal that answers sent the file;
    // --every: seconds between the greetings of an idle port.
    bool watch = false;
    int every = kDefaultEvery;
    // The watch as a Windows service, each with the service's name: --install-service registers
    // it (after the watch's checks), --service is what the service manager starts (a quiet
    // watch), --remove-service stands alone. Refused on other platforms by their entry point.
    std::string installService;
    std::string service;
    std::string removeService;
};

// The options of this run; set once by the entry point, before anything is loaded or sent.
extern RunOptions runOptions;

// One word of the command line and where it begins in the text it came from.
template <class Char>
struct BasicCommandWord {
    std::basic_string<Char> text;  // without the double quotes that grouped it
    std::size_t offset = 0;        // of its first character in the whole text
};
using CommandWord = BasicCommandWord<char>;
// A word of the UTF-16 command line that Windows keeps beside the 8-bit one.
using WideCommandWord = BasicCommandWord<wchar_t>;

// What the options leave for the command-line parser: the index of the first word of the
// fields (words.size() when there is none), or an error for the usage.
struct OptionsResult {
    bool ok = false;
    std::size_t firstField = 0;
    std::string error;  // one line, without the program's name
};

// Takes the options from the front of `words`. Options start with "--" and come before the
// fields; "--" alone ends them. A usage error is:
// - one of them standing among the fields, an unknown option, one given twice, or a missing or
//   bad value (a value that begins with "--" is another option: a file of such a name is given
//   as ./--name);
// - --help, --version or --list-ports with anything else;
// - --quiet, --ports or --watch without fields (words of blanks alone are none);
// - --retries without --quiet or --ports, or with --watch;
// - --every without --watch.
// The words in an error are shown with their control bytes escaped.
OptionsResult ParseOptions(const std::vector<CommandWord>& words, RunOptions& options);

// What the command line asks the program to do; both entry points act on it, each with only its
// platform's part left to do.
enum class Mode {
    UsageError,
    Help,
    Version,
    ListPorts,
    // The watch as a Windows service: its registration, the service manager's run of it, its
    // removal; other platforms refuse them.
    InstallService,
    Service,
    RemoveService,
    WatchPort,  // one port's watch, started by a --watch command
    Watch,      // --watch
    Ports,      // --ports
    PortRun,    // one port's download, started by a --ports command
    Single,     // one download; without fields, the settings are asked first
};

struct ModeChoice {
    Mode mode = Mode::UsageError;
    std::size_t firstField = 0;  // as OptionsResult gives it
    std::string error;           // for UsageError: one line, without the program's name
};

// Takes the options of `words` into `options` (ParseOptions) and picks the mode they ask for.
// The modes are tried in a table's order and the first that the options ask for is taken, so a
// new mode is an option and one more row.
ModeChoice ChooseMode(const std::vector<CommandWord>& words, RunOptions& options);

// The text of the fields for the command-line parser, from the words of a platform that hands
// them one by one: joined with one blank between each two, the blanks before the first dropped.
std::string FieldsText(const std::vector<CommandWord>& words, std::size_t firstField);

// Splits a Windows command-line text into words: runs of blanks (space, tab) separate them, and
// a double quote groups blanks into a word until the next one; the quotes are not part of it.
// The 8-bit text and the UTF-16 one split alike, by one rule.
std::vector<CommandWord> SplitCommandText(std::string_view text);
std::vector<WideCommandWord> SplitCommandText(std::wstring_view text);

// The usage text that --help prints and that follows a usage error; `program` is the name to
// show ("zarnek", "zarnek.exe") and `portNote` says where COM port n and the settings live.
std::string UsageText(std::string_view program, std::string_view portNote);

}  // namespace zarnek::app
