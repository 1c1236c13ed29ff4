// Checks the simulated cradle's transceiver: which bytes it echoes, takes as commands, lets
// through to the terminal or cannot read, and the rate it ends at.
#include "cradle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek::termsim {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// One byte as the program sends it: at a rate, at a moment, with or without a frame begun.
struct Sent {
    std::uint8_t byte;
    std::uint64_t rate;
    std::int64_t at_ms;
    bool frame_start = true;
};

// What the transceiver made of each byte, as "action" or "action:target" or "echo:XX".
std::vector<std::string> feed(Cradle& cradle, const std::vector<Sent>& bytes) {
    std::vector<std::string> out;
    for (const Sent& s : bytes) {
        const CradleStep step = cradle.on_byte(s.byte, s.rate, s.at_ms * kMs, s.frame_start);
        std::string text = cradle_action_name(step.action);
        if (step.target != 0) {
            text += ":" + std::to_string(step.target);
        }
        if (step.reply) {
            text += ":" + std::to_string(*step.reply);
        }
        out.push_back(text);
    }
    return out;
}

TEST(Cradle, EchoesOnlyAtItsOwnRateThenSwitchesAndLetsFramesThroughAtTheNewRate) {
    Cradle cradle(57600, kEchoProbe);
    EXPECT_EQ(feed(cradle, {{0x0F, 9600, 400},
                            {0x0F, 115200, 1000},
                            {0x0F, 38400, 1400},
                            {0x0F, 57600, 1800},
                            {0x07, 57600, 2100},
                            {'6', 57600, 2200},
                            {0x51, 57600, 2300},
                            {'V', 115200, 2600},
                            {'O', 115200, 2600, false},
                            {'V', 57600, 9000}}),
              (std::vector<std::string>{"ignored", "ignored", "ignored", "echo:15", "control",
                                        "code:115200", "load:115200", "pass", "pass", "ignored"}));
    EXPECT_EQ(cradle.rate(), 115200U);
    EXPECT_EQ(cradle.counters().echoes, 1U);
    EXPECT_EQ(cradle.counters().ignored, 4U);
    EXPECT_EQ(cradle.counters().switches, 1U);
}

TEST(Cradle, EchoByteCanBeWrong) {
    Cradle cradle(9600, 0x0E);
    EXPECT_EQ(feed(cradle, {{0x0F, 9600, 400}}), (std::vector<std::string>{"echo:14"}));
}

TEST(Cradle, EveryRateCodeAndNoOther) {
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> codes = {
        {'1', 0}, {'2', 9600}, {'3', 19200}, {'4', 38400}, {'5', 57600}, {'6', 115200}, {'7', 0}};
    for (const auto& [code, rate] : codes) {
        EXPECT_EQ(cradle_code_rate(code), rate) << code;
    }
}

TEST(Cradle, BrokenSequencesLeaveTheRateAsItWas) {
    struct Case {
        const char* name;
        std::vector<Sent> bytes;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"NoRateCode",
         {{0x07, 9600, 0}, {'9', 9600, 100}, {0x51, 9600, 200}},
         {"control", "bad-code", "pass"}},
        {"NoLoadByte",
         {{0x07, 9600, 0}, {'6', 9600, 100}, {0x52, 9600, 200}},
         {"control", "code:115200", "bad-load"}},
        // A byte at another rate is garbage to the transceiver and breaks the sequence.
        {"CodeAtAnotherRate",
         {{0x07, 9600, 0}, {'6', 19200, 100}, {0x51, 9600, 200}},
         {"control", "ignored", "pass"}},
    };
    for (const auto& c : cases) {
        Cradle cradle(9600, kEchoProbe);
        EXPECT_EQ(feed(cradle, c.bytes), c.steps) << c.name;
        EXPECT_EQ(cradle.rate(), 9600U) << c.name;
        EXPECT_EQ(cradle.counters().switches, 0U) << c.name;
    }
}

// A lookup line may begin with 0x0F or 0x07: inside a frame, or right behind other bytes, it is
// data for the terminal.
TEST(Cradle, CommandBytesCountOnlyAtAFrameStartAfterAQuietLine) {
    Cradle cradle(9600, kEchoProbe);
    EXPECT_EQ(feed(cradle, {{'A', 9600, 1000},
                            {0x0F, 9600, 1000 + 49},
                            {0x0F, 9600, 2000, false},
                            {0x07, 9600, 3000, false},
                            {0x0F, 9600, 4000}}),
              (std::vector<std::string>{"pass", "pass", "pass", "pass", "echo:15"}));
}

}  // namespace
}  // namespace zarnek::termsim
