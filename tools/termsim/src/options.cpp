// Command-line options of zarnek-termsim.
#include "options.h"

#include <array>

#include "reply_text.h"

namespace zarnek::termsim {

namespace {

// Turns the command line into an Options value, including the fault plan inside it. parse_options
// finds each argument in the kOptions table, works out where its value is, sets the plain flags
// itself and passes the rest to apply. apply switches on the Opt id, checks the value and stores
// it, or writes an error that ends the parse. A new option therefore needs an enumerator, a table
// row, a case in apply or a flag branch in parse_options, and a paragraph in kUsage.
enum class Opt {
    kHelp,
    kLink,
    kRecords,
    kWire,
    kPace,
    kOnce,
    kIdleExit,
    kSeed,
    kNoReply,
    kLoseAck,
    kReply,
    kSplit,
    kSplitGap,
    kLate,
    kNoise,
    kBadChecksum,
    kCloseAfter,
    kStall,
    kSilent,
    kRandomLoseAck,
    kRandomNoise,
    kRandomLate,
    kCradle,
    kCradleEcho,
    kStray,
    kDocked,
};

// One row of the option table. The name includes its dashes and must match in full, so
// abbreviations are unknown options. takes_value decides whether parse_options may use up the
// following argument.
struct OptionInfo {
    std::string_view name;
    Opt id;
    bool takes_value;
};

// The order here is the order option_names reports. Keep the size equal to the number of rows: a
// larger size still compiles and adds a nameless entry with the id kHelp, which an empty argument
// would match.
constexpr std::array<OptionInfo, 26> kOptions{{
    {"--help", Opt::kHelp, false},
    {"--link", Opt::kLink, true},
    {"--records", Opt::kRecords, true},
    {"--wire", Opt::kWire, true},
    {"--pace", Opt::kPace, true},
    {"--once", Opt::kOnce, false},
    {"--idle-exit", Opt::kIdleExit, true},
    {"--seed", Opt::kSeed, true},
    {"--no-reply", Opt::kNoReply, true},
    {"--lose-ack", Opt::kLoseAck, true},
    {"--reply", Opt::kReply, true},
    {"--split", Opt::kSplit, true},
    {"--split-gap", Opt::kSplitGap, true},
    {"--late", Opt::kLate, true},
    {"--noise", Opt::kNoise, true},
    {"--bad-checksum", Opt::kBadChecksum, true},
    {"--close-after", Opt::kCloseAfter, true},
    {"--stall", Opt::kStall, true},
    {"--silent", Opt::kSilent, false},
    {"--random-lose-ack", Opt::kRandomLoseAck, true},
    {"--random-noise", Opt::kRandomNoise, true},
    {"--random-late", Opt::kRandomLate, true},
    {"--cradle", Opt::kCradle, true},
    {"--cradle-echo", Opt::kCradleEcho, true},
    {"--stray", Opt::kStray, true},
    {"--docked", Opt::kDocked, true},
}};

// Inclusive limit for one --noise rule. The error text in apply spells the number out, so change
// both together.
constexpr std::uint64_t kMaxNoise = 65536;

// A raw string, so escapes such as \r reach the user as typed. Defaults quoted here are set
// elsewhere, for example the split gap of 5 ms as 5'000'000 ns in Options, and must be kept in
// step by hand.
constexpr std::string_view kUsage =
    R"(usage: zarnek-termsim [options]

Stands in for the portable data-collection terminal on a pseudo-terminal, so that zarnek
can be tested without the device. It opens a pty in raw mode, prints "pty: /dev/pts/N"
once it is ready, and answers the greeting "VORTAN\r", each record (data, checksum H L,
CR) and the end marker "OVER\r" with "ACK\r"; short frames and records whose checksum is
wrong get "NAK\r". Frames are numbered from 1 in arrival order, the greeting and every
resend included, and the fault options below pick frames by those numbers. At exit it
prints one line: summary frames= greetings= records= duplicates= refused= end= garbage=
wire_ms= (and with --cradle: cradle= echoes= switches=).

Output:
  --link PATH            make PATH a symlink to the pty slave (an existing file or link
                         there is replaced); removed at exit
  --records FILE         write the data of every accepted record plus CR LF to FILE
  --wire FILE            log every frame received and every write made, one line each

Running:
  --pace BPS|line        deliver and answer at BPS bit/s, 10 bits a byte; "line" = the
                         rate the program set on the pty; 0 = off (default)
  --once                 exit once the ACK of the end marker has gone out
  --idle-exit MS         exit when no byte has arrived for MS ms (0 = never, default)
  --docked FILE          answer only while FILE exists (the terminal docked and asking);
                         while it does not, every frame goes unanswered, as --silent
  --seed N               seed for every random choice (default 1)

Faults (LIST: 3 | 2-5 | 7- , comma-separated; options may be repeated, and where LIST=
rules name the same frame the last one given wins):
  --no-reply LIST        ignore the frame, as if lost on the way: not stored, no answer
  --lose-ack LIST        handle the frame as usual (a record is stored), send no reply
  --reply LIST=TEXT      answer TEXT (escapes \r \n \t \\ \xHH); the frame is stored only
                         when TEXT is exactly ACK\r
  --bad-checksum LIST    treat the frame as if its checksum were wrong: NAK, not stored
  --split LIST           write the reply one byte per write
  --split-gap MS         time between those writes (default 5; with --pace at least a
                         byte time)
  --late LIST=MS         send the reply MS ms later than it would go
  --noise LIST=N         write N random bytes (never CR) just before the reply
  --stall LIST=MS        stop reading the line for MS ms after the frame, then answer
  --close-after N        close the line once frame N has arrived, unanswered, and exit
  --silent               never answer anything (same as --no-reply 1-)
  --random-lose-ack P    lose each reply with probability P
  --random-noise P       put 1 to 8 noise bytes before a reply with probability P
  --random-late P=MS     send a reply MS ms late with probability P
                         (random faults never touch a greeting)

IR cradle (its transceiver sits in front of the terminal; the terminal then gets only
what arrives at the transceiver's rate, read from the pty as each byte comes):
  --cradle RATE          a transceiver starting at RATE bit/s: it answers 0x0F with an
                         echo when the byte comes at its own rate, takes the switch
                         sequence 0x07, rate code '2'..'6' (9600, 19200, 38400, 57600,
                         115200), 0x51 and then runs at that rate; a rate that the
                         program never probes (e.g. 4800) stands for a cradle that never
                         answers. A pty has no RTS: a byte is a command only when it
                         starts a frame after 50 ms of quiet. Without --cradle, no
                         cradle: probe bytes are just the start of a frame
  --cradle-echo BYTE     answer probes with BYTE instead (0xHH or decimal)
  --stray BYTE           BYTE waits for the program before it first opens the line;
                         may be repeated

  --help                 show this text

Exit status: 0 normally, 1 when the pty or a file cannot be set up, 2 for bad usage.
)";

// 0xHH or a decimal number up to 255.
bool parse_byte(std::string_view text, std::uint8_t& byte) {
    std::uint64_t v = 0;
    // A bare "0x" is too short for this branch and then fails as a decimal number because of the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // At most two hex digits may follow the prefix, which keeps v within 255 without a range
        // check. A single digit as in "0x7" is accepted.
        if (text.size() > 4) {
            return false;
        }
        for (const char ch : text.substr(2)) {
            const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                       : -1;
            if (digit < 0) {
                return false;
            }
            // "0x1F" goes from 1 to 1 * 16 + 15 = 31.
            v = v * 16 + static_cast<std::uint64_t>(digit);
        }
    } else if (!parse_u64(text, v) || v > 255) {
        return false;
    }
    byte = static_cast<std::uint8_t>(v);
    return true;
}

// Stores the value of one option in o. On failure it returns false with error filled in, and o may
// already hold part of the bad option, so the caller must not use it after that. A repeated option
// replaces its earlier value, except for the frame lists, the LIST= rules and --stray, which add
// up.
bool apply(const OptionInfo& info, std::string_view value, Options& o, std::string& error) {
    const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(info.name);
    std::string_view list;
    std::string_view rhs;
    FaultPlan& f = o.faults;
    switch (info.id) {
        // parse_options handles these before it would call apply; they are named so that the
        // switch covers every Opt.
        case Opt::kHelp:
        case Opt::kOnce:
        case Opt::kSilent:
            break;
        case Opt::kLink:
        case Opt::kRecords:
        case Opt::kWire: {
            // An empty value can come from "--link=" or from an empty argument.
            if (value.empty()) {
                error = std::string(info.name) + " needs a path";
                return false;
            }
            std::string& target = info.id == Opt::kLink      ? o.link
                                  : info.id == Opt::kRecords ? o.records
                                                             : o.wire;
            target = std::string(value);
            return true;
        }
        case Opt::kPace:
            if (value == "line") {
                o.pace = PaceMode::kLine;
                return true;
            }
            // The rate is written in place before the limit is checked, which is harmless only
            // because a failure ends the parse.
            if (!parse_u64(value, o.pace_bps) || o.pace_bps > 100'000'000) {
                error = bad + " (want a rate in bit/s, 0 or line)";
                return false;
            }
            // An explicit 0 turns pacing off again, so "--pace 9600 --pace 0" ends with kOff.
            o.pace = o.pace_bps == 0 ? PaceMode::kOff : PaceMode::kFixed;
            return true;
        case Opt::kIdleExit:
            if (!parse_ms(value, o.idle_exit_ns)) {
                error = bad + " (want milliseconds)";
                return false;
            }
            return true;
        case Opt::kSplitGap:
            if (!parse_ms(value, o.split_gap_ns)) {
                error = bad + " (want milliseconds)";
                return false;
            }
            return true;
        case Opt::kSeed:
            if (!parse_u64(value, f.seed)) {
                error = bad + " (want an unsigned number)";
                return false;
            }
            return true;
        case Opt::kNoReply:
            // FrameSet::add writes its own message, so the prepared text is not used for lists.
            // Ranges accumulate: "--no-reply 1 --no-reply 3" names both frames.
            return f.no_reply.add(value, error);
        case Opt::kLoseAck:
            return f.lose_ack.add(value, error);
        case Opt::kSplit:
            return f.split.add(value, error);
        case Opt::kBadChecksum:
            return f.bad_checksum.add(value, error);
        case Opt::kCloseAfter: {
            std::uint64_t n = 0;
            // Only one frame can close the line, so this takes a single number and not a list.
            if (!parse_u64(value, n) || n == 0) {
                error = bad + " (want a frame number from 1)";
                return false;
            }
            f.close_after = n;
            return true;
        }
        case Opt::kReply:
        case Opt::kLate:
        case Opt::kNoise:
        case Opt::kStall: {
            // These four share the LIST=VALUE form. Only the first '=' splits, so in "3=A=B" the
            // value is "A=B".
            if (!split_rule(value, list, rhs)) {
                error = bad + " (want LIST=VALUE)";
                return false;
            }
            // Each option becomes a rule with its own set and is appended in command-line order.
            // last_match depends on that order, so rules must not be merged or sorted.
            FrameSet frames;
            if (!frames.add(list, error)) {
                return false;
            }
            if (info.id == Opt::kReply) {
                Bytes text;
                if (!unescape(rhs, text, error)) {
                    return false;
                }
                f.reply.push_back({frames, std::move(text)});
            } else if (info.id == Opt::kNoise) {
                std::uint64_t count = 0;
                // A count of 0 is valid and useful: after "--noise 1-=5 --noise 3=0", last_match
                // finds 0 for frame 3 and 5 for the others.
                if (!parse_u64(rhs, count) || count > kMaxNoise) {
                    error = bad + " (want LIST=N with N up to 65536)";
                    return false;
                }
                f.noise.push_back({frames, count});
            } else {
                std::int64_t ns = 0;
                if (!parse_ms(rhs, ns)) {
                    error = bad + " (want LIST=MS)";
                    return false;
                }
                // Both options take milliseconds and keep nanoseconds; they differ only in the
                // list that receives the rule.
                auto& rules = info.id == Opt::kLate ? f.late_ns : f.stall_ns;
                rules.push_back({frames, ns});
            }
            return true;
        }
        case Opt::kRandomLoseAck:
        case Opt::kRandomNoise: {
            double& p = info.id == Opt::kRandomLoseAck ? f.random_lose_ack : f.random_noise;
            if (!parse_probability(value, p)) {
                error = bad + " (want a probability from 0 to 1)";
                return false;
            }
            return true;
        }
        case Opt::kRandomLate:
            // The part before '=' is a probability here, not a frame list: "0.1=20" stores 0.1 and
            // 20'000'000 ns.
            if (!split_rule(value, list, rhs) || !parse_probability(list, f.random_late) ||
                !parse_ms(rhs, f.random_late_ns)) {
                error = bad + " (want P=MS, P from 0 to 1)";
                return false;
            }
            return true;
        case Opt::kCradle:
            // Zero is refused because a cradle_rate of 0 already means that there is no cradle.
            if (!parse_u64(value, o.cradle_rate) || o.cradle_rate == 0 ||
                o.cradle_rate > 4'000'000) {
                error = bad + " (want a rate in bit/s)";
                return false;
            }
            return true;
        case Opt::kDocked:
            // An empty name would look the same as the option not being given.
            if (value.empty()) {
                error = bad + " (want a file name)";
                return false;
            }
            o.docked = std::string(value);
            return true;
        case Opt::kCradleEcho:
        case Opt::kStray: {
            std::uint8_t byte = 0;
            if (!parse_byte(value, byte)) {
                error = bad + " (want a byte: 0xHH or 0 to 255)";
                return false;
            }
            // The echo is a single byte, so the last one given stays, while stray bytes queue up
            // in the order given.
            if (info.id == Opt::kCradleEcho) {
                o.cradle_echo = byte;
            } else {
                o.stray.push_back(byte);
            }
            return true;
        }
    }
    return true;
}

}  // namespace

// Works from left to right and stops at the first error or at --help, so arguments after that
// point are not checked. Values may be attached or separate: "--pace=9600" and "--pace 9600" do
// the same. Options is complete only when the result is kRun.
ParseStatus parse_options(std::span<const std::string_view> args, Options& options,
                          std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Cutting at the first '=' keeps later ones in the value: "--reply=3=OK" gives the name
        // "--reply" and the value "3=OK". Without an '=' the whole argument is the name.
        const auto eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const OptionInfo* info = nullptr;
        for (const auto& s : kOptions) {
            if (s.name == name) {
                info = &s;
            }
        }
        if (info == nullptr) {
            error = "unknown option '" + std::string(arg) + "' (see --help)";
            return ParseStatus::kBadUsage;
        }
        std::string_view value;
        if (eq != std::string_view::npos) {
            // The test is for the '=' itself, so even "--once=" with nothing after it is refused.
            if (!info->takes_value) {
                error = std::string(name) + " takes no value";
                return ParseStatus::kBadUsage;
            }
            // May be empty; apply decides whether the option allows that.
            value = arg.substr(eq + 1);
        } else if (info->takes_value) {
            if (i + 1 == args.size()) {
                error = std::string(name) + " needs a value";
                return ParseStatus::kBadUsage;
            }
            // Takes the next argument whatever it looks like, so "--link --once" sets the link to
            // "--once". The increment keeps the loop from reading the value as an option.
            value = args[++i];
        }
        // Comes after the value check, so "--help=x" is bad usage and does not print the help.
        if (info->id == Opt::kHelp) {
            return ParseStatus::kHelp;
        }
        if (info->id == Opt::kOnce) {
            options.once = true;
        } else if (info->id == Opt::kSilent) {
            options.faults.silent = true;
        } else if (!apply(*info, value, options, error)) {
            return ParseStatus::kBadUsage;
        }
    }
    // Checked after the loop so that the two options may come in either order. The optional is
    // tested for presence, so an echo byte of 0 counts as given.
    if (options.cradle_echo && options.cradle_rate == 0) {
        error = "--cradle-echo needs --cradle";
        return ParseStatus::kBadUsage;
    }
    return ParseStatus::kRun;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view usage_text() { return kUsage; }

// The returned views point at the names in the static table, so they outlive the vector.
std::vector<std::string_view> option_names() {
    std::vector<std::string_view> names;
    for (const auto& info : kOptions) {
        names.push_back(info.name);
    }
    return names;
}

}  // namespace zarnek::termsim
