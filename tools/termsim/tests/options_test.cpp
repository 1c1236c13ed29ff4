// Checks command-line parsing: values, both spellings, and what counts as bad usage.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek::termsim {
namespace {

// Mixes both spellings, value as the next argument and value after "=", in one line, so a parser
// that consumes one argument too many or too few shifts everything behind it.
TEST(Options, ParsesAFullCommandLine) {
    const std::vector<std::string_view> args = {"--link",
                                                "/tmp/x/port",
                                                "--records=/tmp/r.txt",
                                                "--wire",
                                                "/tmp/w.log",
                                                "--pace",
                                                "115200",
                                                "--once",
                                                "--idle-exit",
                                                "250",
                                                "--seed",
                                                "42",
                                                "--split-gap=0.5",
                                                "--close-after",
                                                "9",
                                                "--random-late",
                                                "0.1=2500",
                                                "--reply",
                                                "3=NAK\\r"};
    Options o;
    std::string error;
    ASSERT_EQ(parse_options(args, o, error), ParseStatus::kRun) << error;
    EXPECT_EQ(o.link, "/tmp/x/port");
    EXPECT_EQ(o.records, "/tmp/r.txt");
    EXPECT_EQ(o.wire, "/tmp/w.log");
    EXPECT_EQ(o.pace, PaceMode::kFixed);
    EXPECT_EQ(o.pace_bps, 115200U);
    EXPECT_TRUE(o.once);
    // Times are given in milliseconds and kept in nanoseconds: 250 becomes 250 * 1'000'000.
    EXPECT_EQ(o.idle_exit_ns, 250'000'000);
    EXPECT_EQ(o.faults.seed, 42U);
    // Fractions of a millisecond must survive the conversion: 0.5 ms is 500'000 ns.
    EXPECT_EQ(o.split_gap_ns, 500'000);
    EXPECT_EQ(o.faults.close_after, 9U);
    EXPECT_DOUBLE_EQ(o.faults.random_late, 0.1);
    // The part before "=" is the probability, the part after it the delay. 2500 ms is
    // 2'500'000'000 ns, more than a signed 32-bit integer holds.
    EXPECT_EQ(o.faults.random_late_ns, 2'500'000'000);
    ASSERT_EQ(o.faults.reply.size(), 1U);
    // The C++ literal passes a backslash and an "r", and parsing turns the pair into one CR byte,
    // so the stored value has four bytes.
    EXPECT_EQ(o.faults.reply[0].value, (Bytes{'N', 'A', 'K', '\r'}));
    EXPECT_TRUE(o.faults.reply[0].frames.contains(3));
}

TEST(Options, DefaultsAndPaceModes) {
    Options o;
    std::string error;
    ASSERT_EQ(parse_options({}, o, error), ParseStatus::kRun);
    EXPECT_EQ(o.pace, PaceMode::kOff);
    EXPECT_FALSE(o.once);
    EXPECT_EQ(o.idle_exit_ns, 0);
    EXPECT_EQ(o.split_gap_ns, 5'000'000);
    EXPECT_EQ(o.faults.seed, 1U);

    // The same Options object is parsed into again on purpose: "line" must replace kOff, and
    // "--pace=0" below must then bring kLine back to kOff rather than leave the earlier mode
    // standing.
    const std::vector<std::string_view> line = {"--pace", "line"};
    ASSERT_EQ(parse_options(line, o, error), ParseStatus::kRun);
    EXPECT_EQ(o.pace, PaceMode::kLine);
    const std::vector<std::string_view> off = {"--pace=0"};
    ASSERT_EQ(parse_options(off, o, error), ParseStatus::kRun);
    EXPECT_EQ(o.pace, PaceMode::kOff);
}

// A repeated --stray adds a byte each time, in command-line order, and decimal and 0x forms may be
// mixed. Zero is a valid stray byte, so "0" has to end up in the list instead of counting as
// absent.
TEST(Options, CradleAndStrayBytes) {
    const std::vector<std::string_view> args = {
        "--cradle", "57600", "--cradle-echo=0x0E", "--stray", "0", "--stray", "0x0f"};
    Options o;
    std::string error;
    ASSERT_EQ(parse_options(args, o, error), ParseStatus::kRun) << error;
    EXPECT_EQ(o.cradle_rate, 57600U);
    EXPECT_EQ(o.cradle_echo, std::optional<std::uint8_t>(0x0E));
    EXPECT_EQ(o.stray, (Bytes{0x00, 0x0F}));
    Options none;
    ASSERT_EQ(parse_options({}, none, error), ParseStatus::kRun);
    EXPECT_EQ(none.cradle_rate, 0U);
    // The echo byte is optional, so "not given" stays distinct from every byte value, zero
    // included.
    EXPECT_FALSE(none.cradle_echo);
}

// Several cases sit just past a limit or lack a partner: frame numbers start at 1, so "0" is
// refused; "3-1" is a range running backwards; 256 and 0x100 no longer fit a byte; "--random-late
// 0.5" has no delay. "--cradle-echo 0x0E" fails only because no --cradle comes with it, as the
// same value is accepted together with a rate.
TEST(Options, BadUsageIsReported) {
    const std::vector<std::vector<std::string_view>> cases = {
        {"--bogus"},
        {"records.txt"},
        {"--records"},
        {"--records="},
        {"--once=yes"},
        {"--pace", "fast"},
        {"--pace", "-9600"},
        {"--idle-exit", "soon"},
        {"--seed", "-1"},
        {"--no-reply", "0"},
        {"--lose-ack", "3-1"},
        {"--reply", "3"},
        {"--reply", "x=ACK"},
        {"--reply", "3=\\q"},
        {"--late", "2=abc"},
        {"--noise", "2=70000"},
        {"--stall", "=5"},
        {"--close-after", "0"},
        {"--random-noise", "1.5"},
        {"--random-late", "0.5"},
        {"--random-late", "2=100"},
        {"--split-gap"},
        {"--cradle", "0"},
        {"--cradle", "fast"},
        {"--cradle-echo", "0x0E"},
        {"--cradle", "9600", "--cradle-echo", "0x100"},
        {"--cradle", "9600", "--cradle-echo", "0xg"},
        {"--stray", "256"},
        {"--docked"},
        {"--docked="},
    };
    for (const auto& args : cases) {
        // Fresh objects for each case, so a non-empty error must come from this very call and not
        // from the one before.
        Options o;
        std::string error;
        EXPECT_EQ(parse_options(args, o, error), ParseStatus::kBadUsage) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

TEST(Options, HelpWinsAndNamesEveryOption) {
    Options o;
    std::string error;
    // The unknown option after --help would be bad usage on its own; here it must not turn the
    // help request into an error.
    const std::vector<std::string_view> args = {"--once", "--help", "--bogus"};
    EXPECT_EQ(parse_options(args, o, error), ParseStatus::kHelp);
    const std::string usage(usage_text());
    for (const std::string_view name : option_names()) {
        // The blanks around the name make this a whole-word search. Without the trailing one, the
        // entry for cradle-echo would also satisfy the search for cradle, and a missing entry
        // would go unnoticed.
        EXPECT_NE(usage.find(std::string("  ") + std::string(name) + " "), std::string::npos)
            << name << " is missing from --help";
    }
}

}  // namespace
}  // namespace zarnek::termsim
