// The IR cradle's configuration over the fake link and the virtual clock: every apply, write,
// read and wait with its time, for cradles at each rate, wrong, stray and late bytes, no cradle, a
// clock that wraps, and what the cradle leaves in the line settings for later passes.
#include "link/cradle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/single/main_loop.h"
#include "link/serial_link.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/support/fake_app.h"
#include "tests/support/fake_settings_store.h"

namespace zarnek {
namespace {

using fake::Bytes;
using fake::Ev;
using fake::world;
using Trace = std::vector<std::string>;

// The byte each candidate rate is tried with. `Transceiver` echoes the same byte by default, and
// an answer with any other value does not count as a cradle, as the WrongEcho case shows.
constexpr std::uint8_t kProbe = 0x0F;
// The 9600 probe's window runs from +600 to +700 ms: a clock that starts here wraps inside it.
constexpr std::uint32_t kNearWrap = 0xFFFFFFFFu - 649u;
// Timelines are printed relative to the start, so both clocks must give the same text. From
// `kNearWrap` the clock reads 50 at +700, and 50 minus the start is 700 again in unsigned
// arithmetic.
constexpr std::uint32_t kStarts[] = {1000, kNearWrap};

// The rate the port runs at now: what the last apply handed over, which is not what
// lineSettings holds between the rate code's assignment and the final apply.
std::uint32_t AppliedRate() {
    // Stays 0 until the first apply, which matches none of the rates the tests give a transceiver,
    // so a probe written before any apply would go unanswered.
    std::uint32_t rate = 0;
    for (const auto& e : world.log)
        if (e.type == Ev::Apply) rate = e.settings.BaudRate;
    return rate;
}

// A transceiver that runs at `rate`: it answers a probe byte that goes out at that rate.
fake::Peer Transceiver(std::uint32_t rate, std::uint8_t echo = kProbe) {
    // The rate and echo are captured by value because the returned peer outlives this call. The
    // port's rate is looked up at each write, not when the peer is made, so one peer can stay
    // silent through several probes and answer the one at its own rate.
    return [rate, echo](const Bytes& written, int) -> std::optional<fake::Reply> {
        // The whole frame must be the single probe byte, so the switch bytes get no answer. The
        // reply uses the default delay of 1 ms: an echo to a probe at +400 arrives at +401 and is
        // already there when the step's sleep ends.
        if (written == Bytes{kProbe} && AppliedRate() == rate) return fake::Reply{{echo}};
        return std::nullopt;
    };
}

std::string Framing(const link::LineSettings& s) {
    // The usual framing gets a short name. Anything else is spelled out in raw numbers, so a
    // failed comparison shows which of the three fields differs.
    if (s.ByteSize == 8 && s.Parity == link::kNoParity && s.StopBits == link::kOneStopBit)
        return "8N1";
    return "bits=" + std::to_string(s.ByteSize) + "/" + std::to_string(s.Parity) + "/" +
           std::to_string(s.StopBits);
}

// The log since `start` as "+ms what", each write with the rate it went out at.
Trace Timeline(std::uint32_t start, std::initializer_list<Ev> types) {
    Trace out;
    // The rate of the latest apply, 0 before the first one.
    std::uint32_t applied = 0;
    for (const auto& e : world.log) {
        const auto& s = e.settings;
        // This comes before the type filter on purpose. A timeline of writes and reads alone
        // leaves the applies out, yet its writes must still show the rate they went out at.
        if (e.type == Ev::Apply) applied = s.BaudRate;
        if (std::find(types.begin(), types.end(), e.type) == types.end()) continue;
        // Unsigned subtraction keeps the offset right when the clock has wrapped between the start
        // and the event.
        std::string line = "+" + std::to_string(e.time - start) + " ";
        switch (e.type) {
            case Ev::Apply:
                line += "apply " + std::to_string(s.BaudRate) + " " + Framing(s) +
                        " dtr=" + std::to_string(s.fDtrControl) +
                        " rts=" + std::to_string(s.fRtsControl);
                break;
            case Ev::Write:
                line += "write " + fake::Hex(e.bytes) + " @" + std::to_string(applied);
                break;
            case Ev::Sleep:
            case Ev::Wait:
                // The length is appended here, which gives lines such as "sleep 200" or "wait
                // 100".
                line += fake::Describe(e) + " " + std::to_string(e.value);
                break;
            case Ev::SetTimeouts: {
                const auto& t = e.timeouts;
                char buf[64];
                // The read interval is printed in hex so that its all-ones value reads as
                // ffffffff; the four totals are decimal, in the order read multiplier, read
                // constant, write multiplier, write constant.
                std::snprintf(buf, sizeof buf, "set-timeouts %x %u %u %u %u", t.ReadIntervalTimeout,
                              t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
                line += buf;
                break;
            }
            default:
                // Reads and purges end up here, as "read 0f" and "purge".
                line += fake::Describe(e);
        }
        out.push_back(line);
    }
    return out;
}

// The order in this list does not matter, since `Timeline` tests membership and keeps the order of
// the log. Purges are left out here and have a test of their own below.
const std::initializer_list<Ev> kWire{Ev::SetTimeouts, Ev::Apply, Ev::Write,
                                      Ev::Read,        Ev::Sleep, Ev::Wait};
const std::initializer_list<Ev> kBytes{Ev::Write, Ev::Read};

// The tests work on global state: the fake world, `link::stepDelay`, `link::lineSettings` and the
// settings record. Loops within a test must therefore call `Start` or `SetUp` again before each
// round.
class Cradle : public ::testing::Test {
  protected:
    void SetUp() override { Start(1000); }
    void Start(std::uint32_t start) {
        fake::Reset(start);
        start_ = start;
        // `fake::Reset` installs a terminal that acknowledges everything, and its "ACK" would
        // reach the probes as wrong echoes. With no peer the line is silent, which is how the
        // tests stand for a missing cradle.
        world.peer = nullptr;
        // Time-outs of the port's own, which only the read interval and the read totals may
        // lose; and a step delay as the failed configuration of an earlier pass leaves it.
        world.portTimeouts = {10, 20, 30, 40, 50};
        // The expected timelines begin with a 200 ms sleep, so they fail if the configuration
        // takes over this leftover value instead of setting its own.
        link::stepDelay = 100;
        // Row 2 is 38400. Tests that set no rate of their own therefore expect the code byte 34
        // and a final apply at 38400.
        settings::settingsRecord.rateIndex = 2;
    }
    // The difference is unsigned, so it holds across a wrap of the clock too.
    std::uint32_t Elapsed() const { return world.now - start_; }
    Trace Wire() const { return Timeline(start_, kWire); }
    Trace WrittenAndRead() const { return Timeline(start_, kBytes); }

    std::uint32_t start_ = 0;
};

// The shortest successful path: the first probe is answered. The echo is there at +600, so no wait
// is logged and the steps stay at 200 ms. RTS goes up and down again, then 07, the code of the
// wanted rate (35, the digit '5', for row 1) and 51 go out at 9600. The port moves to 57600 only
// in the last apply.
TEST_F(Cradle, AnswerAt9600SwitchesWith200MsSteps) {
    for (const std::uint32_t start : kStarts) {
        // `Start` puts the rate row back to 2 and clears the peer, so both must be set after it.
        Start(start);
        settings::settingsRecord.rateIndex = 1;
        world.peer = Transceiver(9600);
        ASSERT_TRUE(link::ConfigureCradle());
        EXPECT_EQ(Wire(), (Trace{
                              "+0 set-timeouts ffffffff 0 0 40 50",
                              "+0 apply 38400 8N1 dtr=1 rts=1",
                              "+0 sleep 200",
                              "+200 apply 9600 8N1 dtr=1 rts=0",
                              "+200 sleep 200",
                              "+400 write 0f @9600",
                              "+400 sleep 200",
                              "+600 read 0f",
                              "+600 apply 9600 8N1 dtr=1 rts=1",
                              "+600 sleep 200",
                              "+800 apply 9600 8N1 dtr=1 rts=0",
                              "+800 sleep 200",
                              "+1000 write 07 @9600",
                              "+1000 sleep 200",
                              "+1200 write 35 @9600",
                              "+1200 sleep 200",
                              "+1400 write 51 @9600",
                              "+1400 sleep 200",
                              "+1600 apply 57600 8N1 dtr=1 rts=1",
                              "+1600 sleep 200",
                          }))
            << "start " << start;
        // Nine sleeps of 200 ms, with no window waited out.
        EXPECT_EQ(Elapsed(), 1800u);
        // The step length outlives the call. It is still 200 here because the first probe was
        // answered; after a failed 9600 probe it is 100.
        EXPECT_EQ(link::stepDelay, 200u);
        // The line settings are shared with the code that runs afterwards, so their final content
        // is checked as well as what was applied: DTR and RTS raised, CTS and XON/XOFF output flow
        // control off.
        const auto& s = link::lineSettings;
        EXPECT_EQ(s.BaudRate, 57600u);
        EXPECT_EQ(Framing(s), "8N1");
        EXPECT_EQ(s.fDtrControl, link::kDtrControlEnable);
        EXPECT_EQ(s.fRtsControl, link::kRtsControlEnable);
        EXPECT_EQ(s.fOutxCtsFlow, 0u);
        EXPECT_EQ(s.fOutX, 0u);
    }
}

// The longest successful path: 19200 is the last rate tried. The 9600 probe takes 700 ms (three
// steps of 200 and a window of 100), and each silent probe after it 400 ms (three steps of 100 and
// the window). Started near the wrap, the 9600 window spans it, so a deadline compared without
// regard to wrapping would show up here.
TEST_F(Cradle, AnswerAt19200ComesAfterAllFiveProbesAndSwitchesWith100MsSteps) {
    for (const std::uint32_t start : kStarts) {
        Start(start);
        world.peer = Transceiver(19200);
        ASSERT_TRUE(link::ConfigureCradle());
        EXPECT_EQ(Wire(), (Trace{
                              "+0 set-timeouts ffffffff 0 0 40 50",
                              "+0 apply 38400 8N1 dtr=1 rts=1",
                              "+0 sleep 200",
                              // 9600: 200 ms steps and a window that runs out.
                              "+200 apply 9600 8N1 dtr=1 rts=0",
                              "+200 sleep 200",
                              "+400 write 0f @9600",
                              "+400 sleep 200",
                              "+600 wait 100",
                              "+700 apply 9600 8N1 dtr=1 rts=1",
                              "+700 sleep 200",
                              "+900 apply 115200 8N1 dtr=1 rts=0",
                              "+900 sleep 100",
                              "+1000 write 0f @115200",
                              "+1000 sleep 100",
                              "+1100 wait 100",
                              "+1200 apply 115200 8N1 dtr=1 rts=1",
                              "+1200 sleep 100",
                              "+1300 apply 38400 8N1 dtr=1 rts=0",
                              "+1300 sleep 100",
                              "+1400 write 0f @38400",
                              "+1400 sleep 100",
                              "+1500 wait 100",
                              "+1600 apply 38400 8N1 dtr=1 rts=1",
                              "+1600 sleep 100",
                              "+1700 apply 57600 8N1 dtr=1 rts=0",
                              "+1700 sleep 100",
                              "+1800 write 0f @57600",
                              "+1800 sleep 100",
                              "+1900 wait 100",
                              "+2000 apply 57600 8N1 dtr=1 rts=1",
                              "+2000 sleep 100",
                              "+2100 apply 19200 8N1 dtr=1 rts=0",
                              "+2100 sleep 100",
                              "+2200 write 0f @19200",
                              "+2200 sleep 100",
                              "+2300 read 0f",
                              "+2300 apply 19200 8N1 dtr=1 rts=1",
                              "+2300 sleep 100",
                              "+2400 apply 19200 8N1 dtr=1 rts=0",
                              "+2400 sleep 100",
                              "+2500 write 07 @19200",
                              "+2500 sleep 100",
                              "+2600 write 34 @19200",
                              "+2600 sleep 100",
                              "+2700 write 51 @19200",
                              "+2700 sleep 100",
                              "+2800 apply 38400 8N1 dtr=1 rts=1",
                              "+2800 sleep 100",
                          }))
            << "start " << start;
        // 200 ms for the opening step, 700 for 9600, 3 times 400 for the silent rates, 300 for the
        // answered probe, then five steps of 100 for the switch.
        EXPECT_EQ(Elapsed(), 2900u);
        EXPECT_EQ(link::stepDelay, 100u);
        EXPECT_EQ(link::lineSettings.BaudRate, 38400u);
    }
}

// With no answer at any rate, each of the five probes goes out once and no 07, code or 51 follows.
TEST_F(Cradle, NoCradleFailsAfterTheDocumentedWaitsWithoutASwitchByte) {
    for (const std::uint32_t start : kStarts) {
        Start(start);
        EXPECT_FALSE(link::ConfigureCradle());
        // The opening step, the 9600 probe, and four probes at 100 ms steps: 2500 ms in all.
        EXPECT_EQ(Elapsed(), 200u + 700u + 4u * 400u) << "start " << start;
        EXPECT_EQ(WrittenAndRead(),
                  (Trace{"+400 write 0f @9600", "+1000 write 0f @115200", "+1400 write 0f @38400",
                         "+1800 write 0f @57600", "+2200 write 0f @19200"}))
            << "start " << start;
        // Every window is waited out in one wait, not in a loop of reads.
        EXPECT_EQ(Timeline(start, {Ev::Wait}),
                  (Trace{"+600 wait 100", "+1100 wait 100", "+1500 wait 100", "+1900 wait 100",
                         "+2300 wait 100"}));
        // RTS is raised again after the last silent probe too, so a failed configuration leaves
        // the port at 19200, the last rate tried, with both lines up.
        EXPECT_EQ(Timeline(start, {Ev::Apply}).back(), "+2400 apply 19200 8N1 dtr=1 rts=1");
        const auto& s = link::lineSettings;
        EXPECT_EQ(s.BaudRate, 19200u);
        EXPECT_EQ(s.fDtrControl, link::kDtrControlEnable);
        EXPECT_EQ(s.fRtsControl, link::kRtsControlEnable);
        EXPECT_EQ(link::stepDelay, 100u);
        // The failure is reported through the return value alone; no notice is shown at this
        // level.
        EXPECT_TRUE(fake::Notices().empty());
    }
}

// Each case pairs a wanted rate row with a cradle that answers at some rate. The code byte falls
// as the row rises: 36 for row 0, 35 for row 1, 33 for row 3, 32 for row 4. Row 2, with 34, is
// covered by the 19200 test.
TEST_F(Cradle, SwitchSequenceGoesOutAtTheRateThatAnsweredAndTheFinalApplyMoves) {
    struct Case {
        int rateIndex;
        std::uint32_t cradle;
        Trace bytes;
        const char* finalApply;
        std::uint32_t elapsed;
    };
    // Elapsed time depends on where the cradle's rate stands in the probing order 9600, 115200,
    // 38400, 57600, 19200, not on the rate asked for. For the cradle at 57600 that is 200 + 700 +
    // 400 + 400 before its probe, 300 for the probe and 500 for the switch: 2500.
    const Case cases[] = {
        // Code '6' for 115200 at 57600: the port moves only with the apply that raises RTS.
        {0,
         57600,
         {"+400 write 0f @9600", "+1000 write 0f @115200", "+1400 write 0f @38400",
          "+1800 write 0f @57600", "+1900 read 0f", "+2100 write 07 @57600",
          "+2200 write 36 @57600", "+2300 write 51 @57600"},
         "+2400 apply 115200 8N1 dtr=1 rts=1",
         2500},
        {1,
         38400,
         {"+400 write 0f @9600", "+1000 write 0f @115200", "+1400 write 0f @38400", "+1500 read 0f",
          "+1700 write 07 @38400", "+1800 write 35 @38400", "+1900 write 51 @38400"},
         "+2000 apply 57600 8N1 dtr=1 rts=1",
         2100},
        {3,
         115200,
         {"+400 write 0f @9600", "+1000 write 0f @115200", "+1100 read 0f",
          "+1300 write 07 @115200", "+1400 write 33 @115200", "+1500 write 51 @115200"},
         "+1600 apply 19200 8N1 dtr=1 rts=1",
         1700},
        // Code '2' for 9600 at 9600: the final apply keeps the rate.
        {4,
         9600,
         {"+400 write 0f @9600", "+600 read 0f", "+1000 write 07 @9600", "+1200 write 32 @9600",
          "+1400 write 51 @9600"},
         "+1600 apply 9600 8N1 dtr=1 rts=1",
         1800},
    };
    for (const auto& c : cases) {
        // Has to come first, because it resets the rate row and the peer set on the next lines.
        SetUp();
        settings::settingsRecord.rateIndex = c.rateIndex;
        world.peer = Transceiver(c.cradle);
        EXPECT_TRUE(link::ConfigureCradle()) << c.cradle;
        // Each write carries the rate applied at that moment, so a port that moved too early would
        // show here as, say, the 51 going out at 115200.
        EXPECT_EQ(WrittenAndRead(), c.bytes) << c.cradle;
        EXPECT_EQ(Timeline(start_, {Ev::Apply}).back(), c.finalApply) << c.cradle;
        EXPECT_EQ(Elapsed(), c.elapsed) << c.cradle;
        EXPECT_EQ(link::lineSettings.BaudRate, settings::RateOfRow(c.rateIndex)) << c.cradle;
    }
}

TEST_F(Cradle, WhatWaitsBeforeAProbeIsPurgedFirst) {
    // The transceiver at 9600 echoes only after its window has closed (+750 ms).
    const fake::Peer lateAt9600 = [](const Bytes& written, int) -> std::optional<fake::Reply> {
        // The probe goes out at +400, so its echo arrives at +750, between the window's end at
        // +700 and the purge at +1000. Without that purge it would be taken for an answer at
        // 115200.
        if (written == Bytes{kProbe} && AppliedRate() == 9600) return fake::Reply{{kProbe}, 350};
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::optional<std::uint8_t> waiting;  // already in the receive queue at the start
        fake::Peer peer;
        bool result;
        Trace bytes;
    };
    // Purge and write share a time stamp, so it is their order in the log that proves the queue is
    // emptied first. Successful cases show no purge before the switch bytes: it belongs to the
    // probes. In WrongEcho the missing 100 ms wait moves each later probe forward, from +1000 to
    // +900 and so on.
    const Case cases[] = {
        // A wrong echo ends the 9600 window at once: the 115200 probe goes out 100 ms sooner.
        {"WrongEcho",
         std::nullopt,
         Transceiver(9600, 0x0E),
         false,
         {"+400 purge", "+400 write 0f @9600", "+600 read 0e", "+900 purge",
          "+900 write 0f @115200", "+1300 purge", "+1300 write 0f @38400", "+1700 purge",
          "+1700 write 0f @57600", "+2100 purge", "+2100 write 0f @19200"}},
        {"StrayByteBeforeACradleAt9600",
         0x41,
         Transceiver(9600),
         true,
         {"+400 purge", "+400 write 0f @9600", "+600 read 0f", "+1000 write 07 @9600",
          "+1200 write 34 @9600", "+1400 write 51 @9600"}},
        {"StrayProbeByteBeforeACradleAt19200",
         kProbe,
         Transceiver(19200),
         true,
         {"+400 purge", "+400 write 0f @9600", "+1000 purge", "+1000 write 0f @115200",
          "+1400 purge", "+1400 write 0f @38400", "+1800 purge", "+1800 write 0f @57600",
          "+2200 purge", "+2200 write 0f @19200", "+2300 read 0f", "+2500 write 07 @19200",
          "+2600 write 34 @19200", "+2700 write 51 @19200"}},
        {"StrayProbeByteWithoutACradle",
         kProbe,
         nullptr,
         false,
         {"+400 purge", "+400 write 0f @9600", "+1000 purge", "+1000 write 0f @115200",
          "+1400 purge", "+1400 write 0f @38400", "+1800 purge", "+1800 write 0f @57600",
          "+2200 purge", "+2200 write 0f @19200"}},
        {"LateEchoIsNoAnswerAtTheNextRate",
         std::nullopt,
         lateAt9600,
         false,
         {"+400 purge", "+400 write 0f @9600", "+1000 purge", "+1000 write 0f @115200",
          "+1400 purge", "+1400 write 0f @38400", "+1800 purge", "+1800 write 0f @57600",
          "+2200 purge", "+2200 write 0f @19200"}},
    };
    for (const auto& c : cases) {
        SetUp();
        world.peer = c.peer;
        // Must follow `SetUp`, which starts a clean world. With a delay of 0 the byte sits in the
        // queue from the start until the purge at +400. Left there, a stray 0F would pass for the
        // echo at 9600, and a 41 would be read as a wrong one.
        if (c.waiting) fake::Arrive({*c.waiting}, 0);
        EXPECT_EQ(link::ConfigureCradle(), c.result) << c.name;
        EXPECT_EQ(Timeline(start_, {Ev::Purge, Ev::Write, Ev::Read}), c.bytes) << c.name;
    }
}

// The cradle's DTR and RTS carry into every later pass of the run, whether it worked or not;
// before it, passes hold both off.
TEST(CradleAcrossPasses, DirectPassesApplyDtrAndRtsRaisedOnlyAfterACradlePass) {
    fake::Reset();
    fake::ResetSettings();
    settings::LoadSettings();
    auto& record = settings::settingsRecord;
    std::snprintf(record.fileName.data(), record.fileName.size(), "items.txt");
    record.portNumber = 3;
    record.rateIndex = 1;
    // One short record is enough for a direct pass to succeed.
    world.file = fake::B("A\r\n");
    // A terminal on the line, and no cradle in front of it.
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        // Probes are single bytes and get silence, while longer frames are acknowledged. The same
        // peer therefore lets direct passes succeed and makes the cradle pass fail.
        if (w.size() == 1) return std::nullopt;
        return fake::Reply{fake::B("ACK\r")};
    };
    // Runs one whole pass and returns its status with the applies it made. The world is
    // deliberately not reset between calls, because what one pass leaves behind for the next is
    // the thing under test.
    const auto pass = [](settings::LinkMode mode) {
        settings::settingsRecord.linkMode = mode;
        // The log keeps growing over all three passes, so only events from this index on belong to
        // the pass being run.
        const std::size_t from = world.log.size();
        const int status = app::RunPass(fake::passUi);
        Trace applies;
        for (std::size_t i = from; i < world.log.size(); ++i) {
            const auto& e = world.log[i];
            if (e.type != Ev::Apply) continue;
            applies.push_back(std::to_string(e.settings.BaudRate) +
                              " dtr=" + std::to_string(e.settings.fDtrControl) +
                              " rts=" + std::to_string(e.settings.fRtsControl));
        }
        return std::make_pair(status, applies);
    };
    EXPECT_EQ(pass(settings::LinkMode::Direct), std::make_pair(0, Trace{"57600 dtr=0 rts=0"}));
    const auto cradle = pass(settings::LinkMode::Cradle);
    // The cradle pass fails with status 103, and its last apply is the one that follows the silent
    // 19200 probe.
    EXPECT_EQ(cradle.first, 103);
    EXPECT_EQ(cradle.second.back(), "19200 dtr=1 rts=1");
    // The rate comes from the record again, 57600 and not the 19200 left over, while DTR and RTS
    // stay raised. Compare the first pass, which had the same settings and both lines off.
    EXPECT_EQ(pass(settings::LinkMode::Direct), std::make_pair(0, Trace{"57600 dtr=1 rts=1"}));
}

}  // namespace
}  // namespace zarnek
