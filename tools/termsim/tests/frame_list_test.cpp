// Checks frame-number lists and the number formats of the fault options.
#include "frame_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek::termsim {
namespace {

// Tries the frame-list syntax on good and bad texts, then the rules and number formats built on
// it. Table-driven cases parse each text into a fresh FrameSet and probe numbers that must and
// must not be in it. Failures are judged by the false return and the filled error text. The later
// tests use the same add() to show that calls accumulate and that the last matching rule decides.
struct ListCase {
    const char* text;
    std::vector<std::uint64_t> in;
    std::vector<std::uint64_t> out;
};

TEST(FrameSet, AcceptsNumbersRangesAndOpenRanges) {
    // The last text is the largest 64-bit number and must contain kOpenEnd, so an open range such
    // as "7-" reaches that value itself.
    const std::vector<ListCase> cases = {
        {"3", {3}, {2, 4}},
        {"2-5", {2, 3, 5}, {1, 6}},
        {"4-4", {4}, {3, 5}},
        {"7-", {7, 8, 1'000'000, kOpenEnd}, {6}},
        {"1,3,9-10", {1, 3, 9, 10}, {2, 4, 8, 11}},
        {"5,2-3", {2, 3, 5}, {1, 4, 6}},
        {"18446744073709551615", {kOpenEnd}, {1}},
    };
    for (const auto& c : cases) {
        FrameSet set;
        std::string error;
        // Stops the whole test, because the membership checks below mean nothing for a text that
        // was not parsed.
        ASSERT_TRUE(set.add(c.text, error)) << c.text << ": " << error;
        for (const auto n : c.in) {
            EXPECT_TRUE(set.contains(n)) << c.text << " should contain " << n;
        }
        for (const auto n : c.out) {
            EXPECT_FALSE(set.contains(n)) << c.text << " should not contain " << n;
        }
    }
}

// Frame 0 is refused alone and as a range start, "5-2" runs backwards, and the last text is one
// more than 64 bits can hold.
TEST(FrameSet, RefusesMalformedListsAndAddsNothing) {
    for (const char* text : {"", "0", "0-3", "5-2", "-3", "a", "3a", ",", "3,", ",3", "3,,4", " 3",
                             "3 ", "2--5", "1-2-3", "+3", "18446744073709551616"}) {
        FrameSet set;
        std::string error;
        EXPECT_FALSE(set.add(text, error)) << "'" << text << "' was accepted";
        EXPECT_FALSE(error.empty()) << text;
    }
    FrameSet set;
    std::string error;
    ASSERT_TRUE(set.add("9", error));
    // A half-good list must not leave its good half behind.
    EXPECT_FALSE(set.add("2,x", error));
    EXPECT_FALSE(set.contains(2));
    // The failed add must also leave what earlier calls put in.
    EXPECT_TRUE(set.contains(9));
}

TEST(FrameSet, RepeatedOptionsAddUp) {
    FrameSet set;
    std::string error;
    ASSERT_TRUE(set.add("2", error));
    ASSERT_TRUE(set.add("5-6", error));
    EXPECT_TRUE(set.contains(2));
    EXPECT_TRUE(set.contains(6));
    EXPECT_FALSE(set.contains(3));
}

TEST(FrameRule, TheLastRuleGivenWins) {
    std::vector<FrameRule<int>> rules(3);
    std::string error;
    ASSERT_TRUE(rules[0].frames.add("1-", error));
    rules[0].value = 10;
    ASSERT_TRUE(rules[1].frames.add("3-4", error));
    rules[1].value = 30;
    ASSERT_TRUE(rules[2].frames.add("4", error));
    rules[2].value = 40;
    // Frame 1 matches only "1-", while frame 4 matches all three rules and takes the last one, 40.
    // Frame 5 falls back to 10.
    EXPECT_EQ(*last_match(rules, 1), 10);
    EXPECT_EQ(*last_match(rules, 3), 30);
    EXPECT_EQ(*last_match(rules, 4), 40);
    EXPECT_EQ(*last_match(rules, 5), 10);
    // No match gives a null pointer, so callers must test the result before reading it.
    EXPECT_EQ(last_match(std::vector<FrameRule<int>>{}, 1), nullptr);
}

TEST(Numbers, MillisecondsProbabilitiesAndRules) {
    struct MsCase {
        const char* text;
        std::int64_t ns;
    };
    for (const auto& c : std::vector<MsCase>{{"0", 0},
                                             {"5", 5'000'000},
                                             {"2.5", 2'500'000},
                                             {"0.001", 1'000},
                                             {"0.000001", 1},
                                             {"3500", 3'500'000'000}}) {
        // Starts at a value no case expects, so a parser that leaves it unset fails.
        std::int64_t ns = -1;
        EXPECT_TRUE(parse_ms(c.text, ns)) << c.text;
        EXPECT_EQ(ns, c.ns) << c.text;
        // The way back must give the same text, so the table holds only spellings that format_ms
        // itself produces.
        EXPECT_EQ(format_ms(c.ns), c.text);
    }
    // A seventh decimal would be finer than one nanosecond and is refused, not rounded.
    for (const char* text : {"", "-1", "1.", ".5", "1.0000001", "1e3", "abc", "100000001"}) {
        std::int64_t ns = 0;
        EXPECT_FALSE(parse_ms(text, ns)) << text;
    }

    for (const char* text : {"0", "1", "0.25", "1.0"}) {
        double p = -1;
        EXPECT_TRUE(parse_probability(text, p)) << text;
    }
    for (const char* text : {"", "-0.1", "1.01", "2", "nan", "inf", "0.5x", "+0.5"}) {
        double p = 0;
        EXPECT_FALSE(parse_probability(text, p)) << text;
    }

    std::string_view list;
    std::string_view value;
    // Only the first '=' separates, so a value may itself contain one.
    ASSERT_TRUE(split_rule("2-3=A=B", list, value));
    EXPECT_EQ(list, "2-3");
    EXPECT_EQ(value, "A=B");
    EXPECT_FALSE(split_rule("2-3", list, value));
}

}  // namespace
}  // namespace zarnek::termsim
