// The option grammar of both builds: options before the fields, each starting with "--".
#include "app/options/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "app/ports/port_list.h"
#include "link/output.h"
#include "settings/settings.h"
#include "sys/shown_text.h"

namespace zarnek::app {

// Turns the words of a command line into filled-in options, a mode to run in and the index of the
// first field. ChooseMode is the way through it: ParseOptions walks the words against the option
// table, refuses combinations that make no sense, and the first matching rule of the mode table
// then picks the mode. SplitCommandText makes such words from one text, and FieldsText joins those
// after the options again. HeldFileValue and TakeHeldFile write and read the same three-part
// value. A refusal travels back as a text in the result, never as an exception thrown here.
RunOptions runOptions;

namespace {

// What has to follow an option as its next word. Nothing means the option takes no value; each
// other entry picks the wording of NeedsWhat when the value is missing.
enum class Takes { Nothing, File, Number, List, Seconds, Name, Held };

enum class Name {
    Help,
    Version,
    ListPorts,
    Trace,
    Log,
    Quiet,
    Retries,
    Ports,
    PortChild,
    HeldFile,
    Watch,
    Every,
    InstallService,
    Service,
    RemoveService
};

// One row of the grammar: ParseOptions finds it by its word, asks `takes` whether to consume
// another word, and switches on its name.
struct Option {
    Name name;
    std::string_view word;
    Takes takes;
};

// A new option needs a row here, the array's size raised and a case in ParseOptions' switch. A
// row's position is also its index in the `given` flags, so those flags must have the size of this
// table.
constexpr std::array<Option, 15> kOptions{{
    {Name::Help, "--help", Takes::Nothing},
    {Name::Version, "--version", Takes::Nothing},
    {Name::ListPorts, "--list-ports", Takes::Nothing},
    {Name::Trace, "--trace", Takes::File},
    {Name::Log, "--log", Takes::File},
    {Name::Quiet, "--quiet", Takes::Nothing},
    {Name::Retries, "--retries", Takes::Number},
    {Name::Ports, "--ports", Takes::List},
    // What a --ports command gives each port's own run; no usage text names it.
    {Name::PortChild, "--port-child", Takes::Nothing},
    {Name::HeldFile, "--held-file", Takes::Held},
    {Name::Watch, "--watch", Takes::Nothing},
    {Name::Every, "--every", Takes::Seconds},
    // The watch as a Windows service.
    {Name::InstallService, "--install-service", Takes::Name},
    {Name::Service, "--service", Takes::Name},
    {Name::RemoveService, "--remove-service", Takes::Name},
}};

// Matches the whole word exactly, without abbreviations. The result points into kOptions itself,
// and ParseOptions relies on that when it subtracts the table's start to get the row's index.
const Option* FindOption(std::string_view word) {
    const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                  [word](const Option& o) { return o.word == word; });
    return it == kOptions.end() ? nullptr : it;
}

// "--trace", and "--trace=x" as another program's habit would write it.
bool NamesAnOption(std::string_view word) {
    // Without a '=' find gives npos and substr keeps the whole word, so one lookup serves both
    // spellings.
    return FindOption(word.substr(0, word.find('='))) != nullptr;
}

// A count of decimal digits only, at most `digits` of them, from `min` to `max`.
bool TakeCount(std::string_view value, std::size_t digits, int min, int max, int& count) {
    // from_chars takes a leading '-', which no count has.
    if (value.empty() || value.size() > digits || value[0] == '-') return false;
    int n = 0;
    // The end pointer tells whether the whole word was a number: "5s" parses as 5 but stops before
    // the 's' and is refused.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc{} || end != value.data() + value.size()) return false;
    // The count is stored before its range is checked, so a false result may still have changed
    // it. The digit limit applies to the length, not the value: with two digits "05" gives 5 and
    // "005" is refused.
    count = n;
    return n >= min && n <= max;
}

// A word that holds nothing but blanks gives no field: the command-line parser drops blanks.
bool IsBlankWord(std::string_view word) {
    // An empty word counts as blank too, since all_of is true for no characters. The cast keeps
    // bytes from 0x80 up from turning negative where char is signed, which would make them look
    // like blanks.
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// The tail of the message for a missing value, put behind the option's word. The default stands
// for Number; Nothing doesn't get here, as ParseOptions asks only for options that take a value.
const char* NeedsWhat(Takes takes) {
    switch (takes) {
        case Takes::File:
            return " needs a file name";
        case Takes::List:
            return " needs a list of ports such as 3,5,7-12";
        case Takes::Seconds:
            return " needs a number of seconds from 1 to 3600";
        case Takes::Name:
            return " needs the service's name";
        case Takes::Held:
            return " needs HANDLE:SIZE:SUM";
        default:
            return " needs a number from 0 to 99";
    }
}

// The service's options with the words they may not stand with, or empty. `given` is indexed as
// kOptions; `optionWords` words came before the fields, of `allWords`.
std::string RefuseServiceWords(const std::array<bool, kOptions.size()>& given,
                               std::size_t optionWords, std::size_t allWords) {
    // Searches by name instead of using the enum's value as an index, so the order of Name and the
    // order of kOptions needn't agree.
    auto has = [&given](Name name) {
        for (std::size_t k = 0; k < kOptions.size(); ++k) {
            if (kOptions[k].name == name) return given[k];
        }
        return false;
    };
    // Each bool adds 0 or 1, which gives the number of service options on the command line.
    const int services = has(Name::InstallService) + has(Name::Service) + has(Name::RemoveService);
    if (services == 0) return {};
    if (services > 1) return "--install-service, --service and --remove-service go one at a time";
    if (has(Name::RemoveService)) {
        // The option and its name are the two words, so both counts must be 2. A field makes
        // allWords 3, and any further option or a closing "--" raises both.
        return optionWords == 2 && allWords == 2 ? "" : "--remove-service NAME stands alone";
    }
    // What the service runs is a quiet watch: the watch's own options are the only others.
    for (const Name other : {Name::Help, Name::Version, Name::ListPorts, Name::Quiet, Name::Retries,
                             Name::PortChild, Name::Watch}) {
        if (has(other)) {
            // Exactly one service option is left here and it is not --remove-service, so it is
            // --install-service whenever it isn't --service.
            return std::string(has(Name::Service) ? "--service" : "--install-service") +
                   " takes --every, --ports, --log and --trace, and the fields";
        }
    }
    // --held-file is not in the list above: ParseOptions refuses it later, because both remaining
    // service options also set `watch`.
    return {};
}

// Builds a failed result. `ok` is left untouched here, as ParseOptions sets it to true only at its
// very end.
OptionsResult Refuse(std::string error) {
    OptionsResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// Writes the value that TakeHeldFile reads: handle and size in decimal, the sum as exactly 16 hex
// digits with leading zeros. Handle 12, size 300 and sum 255 give "12:300:00000000000000ff". The
// longest value is 58 characters and its terminator, which the 64 bytes hold.
std::string HeldFileValue(const HeldFile& held) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%llu:%lld:%016llx",
                  static_cast<unsigned long long>(held.handle), static_cast<long long>(held.size),
                  static_cast<unsigned long long>(held.sum));
    return text.data();
}

// Reads the three parts in turn, with `p` moving past each one and its colon. The caller's `held`
// is written only when all of them are good, so a refused value leaves it as it was.
bool TakeHeldFile(std::string_view value, HeldFile& held) {
    HeldFile taken;
    const char* p = value.data();
    const char* end = value.data() + value.size();
    // Each part whole, without a sign: from_chars alone would take a leading '-'.
    auto part = [&p, end](auto& n, int base, char stop) {
        // An empty part is refused here as well, such as the size in "12::00000000000000ff".
        if (p == end || *p == '-' || *p == '+') return false;
        const auto [next, ec] = std::from_chars(p, end, n, base);
        // A part must end exactly at its stop character, or at the end of the value when the stop
        // is '\0'. A number too large for its type is refused through `ec`.
        if (ec != std::errc{} || (stop != '\0' ? next == end || *next != stop : next != end)) {
            return false;
        }
        // Steps over the colon so that the next part starts at its first digit; the last part has
        // none to step over.
        p = next + (stop != '\0' ? 1 : 0);
        return true;
    };
    // The order of these tests matters: `end - p` is the length of the sum only after the first
    // two parts have moved `p`. Requiring 16 characters refuses a sum cut short, which would
    // otherwise parse as a smaller number.
    if (!part(taken.handle, 10, ':') || !part(taken.size, 10, ':') || taken.size < 0 ||
        end - p != 16 || !part(taken.sum, 16, '\0')) {
        return false;
    }
    taken.given = true;
    held = taken;
    return true;
}

// Fills `options` from the words and checks them together. The walk ends with `i` at the first
// field: for "--quiet --retries 3 a.txt,5" it takes words 0 to 2 and firstField is 3. Rules that
// concern several options wait until the walk is over, so the order in which options are given
// makes no difference to them. After a refusal `options` holds whatever was taken up to then and
// is not to be used.
OptionsResult ParseOptions(const std::vector<CommandWord>& words, RunOptions& options) {
    // Starts from the defaults, so nothing from an earlier call with the same object is left.
    options = RunOptions{};
    std::size_t i = 0;
    int standalone = 0;  // --help, --version, --list-ports
    bool retriesGiven = false;
    bool everyGiven = false;
    bool endOfOptions = false;
    std::array<bool, kOptions.size()> given{};
    for (; i < words.size(); ++i) {
        const std::string& word = words[i].text;
        // The "--" is stepped over by hand, since break skips the loop's own increment; otherwise
        // it would become the first field.
        if (word == "--") {
            endOfOptions = true;
            ++i;
            break;
        }
        // The first word without a leading "--" starts the fields. A single '-' is not enough to
        // make an option, so "-x" is a field.
        if (word.size() < 2 || word[0] != '-' || word[1] != '-') break;
        const Option* option = FindOption(word);
        // Messages quote this form of the word; the lookup above uses the word as it was given.
        const std::string shown = sys::ShownText(word);
        if (option == nullptr) {
            // "--log=x" gets its own message, because calling it unknown would hide that only the
            // '=' is wrong.
            if (NamesAnOption(word)) return Refuse(shown + ": give the value as the next word");
            return Refuse("unknown option " + shown);
        }
        // The last one would win unseen; a batch file that names two logs means one of them.
        bool& seen = given[static_cast<std::size_t>(option - kOptions.data())];
        if (seen) return Refuse(shown + " is given twice");
        seen = true;
        std::string value;
        if (option->takes != Takes::Nothing) {
            const std::string needs = std::string(option->word) + NeedsWhat(option->takes);
            // An empty word counts as a missing value, so no option below is handed an empty text.
            // That matters for --log, --service and the like, where empty means not given.
            if (i + 1 >= words.size() || words[i + 1].text.empty()) return Refuse(needs);
            // Moves `i` on to the value, so the loop's increment then goes past both words.
            value = words[++i].text;
            // Another option where the value belongs means the value was left out: taking the
            // option as the name would create a file "--log" and move every later word up.
            if (value.size() >= 2 && value[0] == '-' && value[1] == '-') {
                return Refuse(needs + ", not the option " + sys::ShownText(value) +
                              (option->takes == Takes::File
                                   ? " (a file whose name begins with -- is given as ./--name)"
                                   : ""));
            }
        }
        switch (option->name) {
            case Name::Help:
                options.command = Command::Help;
                ++standalone;
                break;
            case Name::Version:
                options.command = Command::Version;
                ++standalone;
                break;
            case Name::ListPorts:
                options.command = Command::ListPorts;
                ++standalone;
                break;
            case Name::Trace:
                options.trace = value;
                // `i` already stands on the value here, so this is the index of the file's name
                // and not of "--trace"; logWord is set the same way.
                options.traceWord = i;
                break;
            case Name::Log:
                options.log = value;
                options.logWord = i;
                break;
            case Name::Quiet:
                options.quiet = true;
                break;
            case Name::Retries:
                // Two digits are enough for the largest count that the message allows.
                if (!TakeCount(value, 2, 0, kMaxRetries, options.retries)) {
                    return Refuse("--retries needs a number from 0 to 99, not " +
                                  sys::ShownText(value));
                }
                // Kept apart from the count, because an explicit "--retries 0" can't be told from
                // the default by its value, and the checks below must still see it.
                retriesGiven = true;
                break;
            case Name::Ports: {
                std::string why;
                // ParsePortList gives its reason in `why`, which is only put behind the option's
                // name here.
                if (!ParsePortList(value, options.ports, why))
                    return Refuse("--ports: " + sys::ShownText(why));
                break;
            }
            case Name::PortChild:
                options.portChild = true;
                break;
            case Name::HeldFile:
                if (!TakeHeldFile(value, options.held)) {
                    return Refuse("--held-file needs HANDLE:SIZE:SUM, not " +
                                  sys::ShownText(value));
                }
                break;
            case Name::Watch:
                options.watch = true;
                break;
            case Name::Every:
                if (!TakeCount(value, 4, 1, kMaxEvery, options.every)) {
                    return Refuse("--every needs a number of seconds from 1 to 3600, not " +
                                  sys::ShownText(value));
                }
                everyGiven = true;
                break;
            // The watch as a Windows service: its words are checked as a watch's are.
            case Name::InstallService:
                // Setting `watch` as well makes the later watch rules hold for the service: fields
                // are required and --every is allowed.
                options.installService = value;
                options.watch = true;
                break;
            case Name::Service:
                options.service = value;
                options.watch = true;
                break;
            // Leaves `watch` alone, since a removal has no fields and the watch rules would refuse
            // it for that.
            case Name::RemoveService:
                options.removeService = value;
                break;
        }
    }
    // Comes before the other combination checks, so that "--service NAME --help" is answered in
    // terms of the service. It also has to run before a service turns `quiet` on by itself; it
    // looks at the words given, not at the options' values.
    if (const std::string why = RefuseServiceWords(given, i, words.size()); !why.empty()) {
        return Refuse(why);
    }
    // Fields of blanks alone are no fields: nothing would be taken from them.
    const bool hasFields = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(),
                                       [](const CommandWord& w) { return !IsBlankWord(w.text); });
    // Any of the program's options among the fields would otherwise be read as part of the
    // file name, or dropped with the fields after the fifth, and saved or ignored unnoticed.
    if (!endOfOptions) {
        // Only the program's own option words are refused here. Some other word with "--" in
        // front, standing after the first field, stays part of the fields, and after a "--" this
        // scan doesn't run at all.
        for (std::size_t k = i; k < words.size(); ++k) {
            if (NamesAnOption(words[k].text)) {
                return Refuse(sys::ShownText(words[k].text) +
                              " stands after the fields: options come first");
            }
        }
    }
    // `i` counts every word before the fields, so more than one means that another option, a value
    // or a "--" came along. Blank words after --help are let through, since they are no fields.
    if (standalone > 0 && (standalone > 1 || hasFields || i > 1)) {
        return Refuse("--help, --version and --list-ports stand alone");
    }
    if (options.quiet && !hasFields) {
        return Refuse("--quiet needs the fields: nobody is there to fill in the settings");
    }
    // An empty list means that --ports was not given.
    if (!options.ports.empty() && !hasFields) {
        return Refuse("--ports needs the fields: FILE[,0[,RATE[,LINK[,NOTIFY]]]]");
    }
    // Tested on `watch` and not on the word --watch, so --service and --install-service may take
    // --every too.
    if (everyGiven && !options.watch) {
        return Refuse("--every sets how often --watch greets an idle port: give --watch too");
    }
    // Only a --ports command knows what it holds open for its ports' runs.
    if (options.held.given && (!options.portChild || options.watch)) {
        return Refuse("--held-file is for the runs that --ports starts");
    }
    // A watch greets its terminal again instead of retrying a failed download.
    if (options.watch && retriesGiven) {
        return Refuse(
            "--watch never retries a download (the terminal is greeted again): "
            "leave out --retries");
    }
    // Also the check that makes --service and --install-service ask for fields.
    if (options.watch && !hasFields) {
        return Refuse("--watch needs the fields: FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]");
    }
    // Every port's own run is quiet, so --retries answers its question with or without --quiet.
    if (retriesGiven && !options.quiet && options.ports.empty()) {
        return Refuse("--retries answers the retry question of --quiet: give --quiet too");
    }
    // Nobody sees a service: it runs as --quiet --watch.
    if (!options.service.empty()) options.quiet = true;
    // By now every check has passed; only this path reports success.
    OptionsResult r;
    r.ok = true;
    // Equals words.size() when there are no fields, which makes FieldsText give an empty text.
    r.firstField = i;
    return r;
}

namespace {

// One row of the mode table: a mode and the test that claims it. The tests capture nothing, so
// they convert to plain function pointers and the table can be constexpr.
struct ModeRule {
    Mode mode;
    bool (*asks)(const RunOptions& options);
};

// In order: a port's own run is told apart from the command that started it before the command,
// and the service's commands from the watch whose words they take.
constexpr std::array<ModeRule, 11> kModes{{
    {Mode::Help, [](const RunOptions& o) { return o.command == Command::Help; }},
    {Mode::Version, [](const RunOptions& o) { return o.command == Command::Version; }},
    {Mode::ListPorts, [](const RunOptions& o) { return o.command == Command::ListPorts; }},
    {Mode::InstallService, [](const RunOptions& o) { return !o.installService.empty(); }},
    {Mode::Service, [](const RunOptions& o) { return !o.service.empty(); }},
    {Mode::RemoveService, [](const RunOptions& o) { return !o.removeService.empty(); }},
    {Mode::WatchPort, [](const RunOptions& o) { return o.watch && o.portChild; }},
    {Mode::Watch, [](const RunOptions& o) { return o.watch; }},
    {Mode::Ports, [](const RunOptions& o) { return !o.ports.empty(); }},
    {Mode::PortRun, [](const RunOptions& o) { return o.portChild; }},
    {Mode::Single, [](const RunOptions&) { return true; }},
}};

}  // namespace

// Parses first and then asks the rules, which read nothing but the filled-in options. On a refusal
// it returns the error with the mode at its default, so the caller has to look at `error` before
// the mode.
ModeChoice ChooseMode(const std::vector<CommandWord>& words, RunOptions& options) {
    ModeChoice choice;
    OptionsResult parsed = ParseOptions(words, options);
    choice.firstField = parsed.firstField;
    if (!parsed.ok) {
        choice.error = std::move(parsed.error);
        return choice;
    }
    // The first rule that says yes wins. "--watch --ports 3,5 a.txt" satisfies both Watch and
    // Ports and becomes Watch, whose row comes first. The last row says yes to anything, so the
    // search never reaches the end and its result can be dereferenced; that row has to stay last.
    choice.mode = std::find_if(kModes.begin(), kModes.end(), [&options](const ModeRule& rule) {
                      return rule.asks(options);
                  })->mode;
    return choice;
}

// Joins the fields with a single space, however many blanks stood between the words: "my",
// "file.txt,5" gives "my file.txt,5". Quotes already taken off by the splitting are not put back.
std::string FieldsText(const std::vector<CommandWord>& words, std::size_t firstField) {
    std::string text;
    for (std::size_t i = firstField; i < words.size(); ++i) {
        if (i > firstField) text += ' ';
        text += words[i].text;
    }
    // Only leading spaces are dropped; blanks inside and at the end stay. When nothing but spaces
    // is left, npos is replaced by the whole length and the text becomes empty.
    const std::size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    return text;
}

namespace {

// Splits at spaces and tabs outside double quotes, for narrow and wide text alike. Quotes are
// dropped wherever they stand and a backslash has no special meaning, so a"b c"d is the one word
// ab cd. A quote that is never closed runs to the end of the text.
template <class Char>
std::vector<BasicCommandWord<Char>> SplitWords(std::basic_string_view<Char> text) {
    const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
    std::vector<BasicCommandWord<Char>> words;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && blank(text[i])) ++i;
        // Checked after the blanks are skipped, so trailing blanks don't produce an empty last
        // word.
        if (i >= text.size()) return words;
        BasicCommandWord<Char> word;
        // The place in the original text, with an opening quote included: in --log "my log" x the
        // words start at 0, 6 and 15.
        word.offset = i;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const Char c = text[i];
            if (c == Char('"')) {
                quoted = !quoted;
            } else if (!quoted && blank(c)) {
                break;
            } else {
                word.text += c;
            }
        }
        // Pushed even when its text is empty: "" is a word of its own, which ParseOptions can then
        // refuse as a missing value.
        words.push_back(std::move(word));
    }
}

}  // namespace

std::vector<CommandWord> SplitCommandText(std::string_view text) { return SplitWords(text); }

std::vector<WideCommandWord> SplitCommandText(std::wstring_view text) { return SplitWords(text); }

// Builds the help text for `program`, with `portNote` put in as it is between the fields and the
// options. The port range and the rates come from the settings' own constants, while the limits of
// --retries and --every are written out and have to be kept in step with ParseOptions by hand.
std::string UsageText(std::string_view program, std::string_view portNote) {
    std::string p(program);
    std::string text;
    text += "usage: " + p + " [--quiet [--retries N]] [--log LOGFILE] [--trace TRACEFILE]\n";
    // Lines the fields up under the first option: "usage: " is 7 characters and the blank after
    // the name is one more.
    text += std::string(p.size() + 8, ' ') + "FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]\n";
    text += "       " + p +
            " --ports LIST [--quiet] [--retries N] [--log LOGFILE] [--trace TRACEFILE]\n";
    text += std::string(p.size() + 8, ' ') + "FILE[,0[,RATE[,LINK[,NOTIFY]]]]\n";
    text += "       " + p + " --watch [--every SECONDS] [--ports LIST] [--quiet] [--log LOGFILE]\n";
    text +=
        std::string(p.size() + 8, ' ') + "[--trace TRACEFILE] FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]\n";
    text += "       " + p + " --list-ports\n";
    text += "       " + p + " --help | --version\n";
    text += R"(
Sends the lookup file FILE to a data-collection terminal on COM port PORT, as one
unattended download, and saves the settings it was given.

  FILE    the lookup file; blanks inside the name are kept, one pair of double quotes
          around it is removed
)";
    text += "  PORT    " + std::to_string(settings::kMinPort) + " to " +
            std::to_string(settings::kMaxPort) + "\n  RATE    ";
    for (std::size_t row = 0; row < settings::kRateTable.size(); ++row) {
        // The RATE code is the row's position counted from 1, so the order of kRateTable decides
        // which code the help names for a rate.
        text += (row == 0 ? "" : ", ") + std::to_string(row + 1) + " = " +
                std::to_string(settings::kRateTable[row].bitsPerSecond);
    }
    text += R"( bps, or the rate itself
  LINK    1 = RS232 or IrDA, 2 = Cradle-IR
  NOTIFY  1 = announce a completed download, 0 = do not
A field left out, or with an unusable value, keeps its saved value (an unusable one is
named on stderr).
)";
    text += portNote;
    text += R"(
Options come before the fields, each at most once; "--" alone ends them. A value that
begins with "--" is taken for a forgotten value: a file whose name begins with "--" is
given as ./--name.
  --quiet             nothing waits for a person: every notice is written instead of
                      shown, the retry question is answered by --retries
  --retries N         with --quiet: answer the retry question Yes N times (0 to 99,
                      default 0), then No; each retry sends the file from its start
  --log LOGFILE       append one line per notice and one per download to LOGFILE
  --trace TRACEFILE   write every event of the port to TRACEFILE: time in ms, bytes
                      sent (tx) and received (rx) as hex and as text, line settings,
                      time-outs, purges, and every notice; written out as it goes, so
                      that a run that is killed leaves all but its last moment
                      LOGFILE and TRACEFILE must be files (or the null device, standard
                      output or standard error): not the lookup file, the saved one or
                      the settings file, not each other, and no FIFO, socket, serial
                      port or terminal
  --ports LIST        send FILE to every COM port of LIST at once (3,5,7-12: ports 1 to
                      255, each named once), one quiet download per port with the same
                      --retries; the PORT field is left out or 0 and the saved port
                      stays; one line per port, the file's size and sum and a total
                      line at the end (stdout), each port's trace in TRACEFILE with -comN
                      before its extension; on Windows a window of one row per port,
                      whose Stop, Esc or close box stops every port's run
  --watch             stay running and send FILE to every terminal that asks, on every
                      port of --ports LIST or on the PORT field's port: each is greeted
                      once every --every seconds, and a terminal that answers gets the
                      whole file; a port or a file that is not ready is tried again, and
                      a failed download is not retried (no --retries): the terminal is
                      greeted again; one line per port on a terminal, else one per
                      download; each port's TRACEFILE holds its last download; ends at a
                      stop signal (128 + N) or, on Windows, its window's Stop (status 0);
                      under systemd (NOTIFY_SOCKET) it says when it is ready, its counts
                      and its stop, and pings WATCHDOG_USEC; under the journal
                      (JOURNAL_STREAM) each stderr line has its priority
  --every SECONDS     with --watch: seconds between the greetings of an idle port (1 to
                      3600, default 5)
  --list-ports        list the COM ports that exist now; changes nothing

Exit status: 0 download completed; 101 file not opened; 102 port not opened;
103 cradle not configured; 104 port settings refused; 105 terminal not ready;
106 record rejected (with --ports: a line of FILE longer than a record holds);
107 with --ports, not every port completed (the summary says which and why);
100 the program could not start (or read its settings file); 2 usage; 1 the text of
--help, --version or --list-ports could not be written;
128 + N stopped by signal N (Linux: INT 130, TERM 143, HUP 129).
)";
    return text;
}

}  // namespace zarnek::app
