// Checks what the terminal answers, stores and counts, fault by fault.
#include "terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options.h"

namespace zarnek::termsim {
namespace {

// Builds a valid record frame: data, two check bytes with the high one first, then CR. The
// checksum is taken before anything is appended, so it covers the data alone. Empty data still
// gives a valid frame of three bytes.
Bytes rec(const std::string& data) {
    Bytes frame(data.begin(), data.end());
    const CheckBytes c = checksum_bytes(frame);
    frame.insert(frame.end(), {c.high, c.low, kCr});
    return frame;
}

// Copies of the protocol constants as Bytes, so they can be passed as frames and compared with
// replies directly.
const Bytes kGreet(kGreeting.begin(), kGreeting.end());
const Bytes kOver(kEndMarker.begin(), kEndMarker.end());
const Bytes kAckBytes(kAck.begin(), kAck.end());
const Bytes kNakBytes(kNak.begin(), kNak.end());

// Builds the fault plan through the real command-line parser, so the tests state faults as a user
// would type them. EXPECT is used because ASSERT only works in functions returning void; after a
// parse error the test is marked failed but carries on.
FaultPlan plan(std::vector<std::string_view> args) {
    Options options;
    std::string error;
    EXPECT_EQ(parse_options(args, options, error), ParseStatus::kRun) << error;
    return options.faults;
}

// Greeting and end marker are acknowledged and flagged as stored just like records, but only the
// three records count as such, the empty one among them. A frame without faults reports "-" and
// not an empty string.
TEST(Terminal, CleanTransferIsAckedStoredAndCounted) {
    Terminal t(plan({}));
    for (const Bytes& frame : {kGreet, rec("AB"), rec("ZZY"), rec(""), kOver}) {
        const Decision d = t.on_frame(frame);
        EXPECT_EQ(d.action, Action::kAck);
        EXPECT_TRUE(d.stored);
        EXPECT_TRUE(d.replies());
        EXPECT_EQ(d.reply, kAckBytes);
        EXPECT_TRUE(d.noise.empty());
        EXPECT_EQ(d.faults, "-");
    }
    const Counters& c = t.counters();
    EXPECT_EQ(c.frames, 5U);
    EXPECT_EQ(c.greetings, 1U);
    EXPECT_EQ(c.records, 3U);
    EXPECT_EQ(c.duplicates, 0U);
    EXPECT_EQ(c.refused, 0U);
    EXPECT_TRUE(c.end);
}

// The outcomes are listed separately because they do not follow from each other. A lost ACK leaves
// the record stored and not refused, although nothing is sent. A reply text of exactly ACK and CR
// on a bad record stores nothing, yet does not count as refused, while the same text with an added
// LF does.
TEST(Terminal, FaultsDecideAnswerStorageAndRefusal) {
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        Bytes frame;
        Action action;
        bool stored;
        bool sent;
        Bytes reply;
        bool refused;
    };
    const Bytes axk{'A', 'X', 'K', 0x0D};
    const Bytes ack_lf{'A', 'C', 'K', 0x0D, 0x0A};
    Bytes wrong_sum = rec("AB");
    // In the frame for "AB" the data takes indexes 0 and 1 and the check bytes 2 and 3. Flipping
    // one bit at index 3 spoils the checksum but leaves the length and the closing CR intact.
    wrong_sum[3] ^= 1;
    const std::vector<Case> cases = {
        {"short frame", {}, {'A', 0x0D}, Action::kNak, false, true, kNakBytes, true},
        {"wrong checksum", {}, wrong_sum, Action::kNak, false, true, kNakBytes, true},
        {"no-reply", {"--no-reply", "1"}, rec("AB"), Action::kNone, false, false, {}, true},
        {"silent", {"--silent"}, kGreet, Action::kNone, false, false, {}, true},
        {"lose-ack keeps the record",
         {"--lose-ack", "1"},
         rec("AB"),
         Action::kAck,
         true,
         false,
         kAckBytes,
         false},
        {"other text", {"--reply", "1=AXK\\r"}, rec("AB"), Action::kText, false, true, axk, true},
        {"ACK with LF",
         {"--reply", "1=ACK\\r\\n"},
         rec("AB"),
         Action::kText,
         false,
         true,
         ack_lf,
         true},
        {"ACK text on a bad record",
         {"--reply", "1=ACK\\r"},
         wrong_sum,
         Action::kText,
         false,
         true,
         kAckBytes,
         false},
        {"forced bad checksum",
         {"--bad-checksum", "1"},
         rec("AB"),
         Action::kNak,
         false,
         true,
         kNakBytes,
         true},
        {"forced bad checksum on the greeting",
         {"--bad-checksum", "1"},
         kGreet,
         Action::kNak,
         false,
         true,
         kNakBytes,
         true},
        {"close-after", {"--close-after", "1"}, rec("AB"), Action::kClose, false, false, {}, true},
        {"no-reply beats a reply text",
         {"--reply", "1=X", "--no-reply", "1"},
         rec("AB"),
         Action::kNone,
         false,
         false,
         {},
         true},
        {"other frame numbers untouched",
         {"--no-reply", "2-", "--lose-ack", "3"},
         rec("AB"),
         Action::kAck,
         true,
         true,
         kAckBytes,
         false},
    };
    for (const auto& c : cases) {
        // A new terminal for each case makes its single frame number 1, which is why the faults in
        // the table name frame 1. Ranges such as "2-" begin after it and must have no effect.
        Terminal t(plan(c.args));
        const Decision d = t.on_frame(c.frame);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.stored, c.stored) << c.name;
        EXPECT_EQ(d.replies(), c.sent) << c.name;
        // With no answer or a close, the reply bytes carry no meaning and are not compared. A lost
        // ACK is still compared, because the decision holds the reply that was held back.
        if (c.action != Action::kNone && c.action != Action::kClose) {
            EXPECT_EQ(d.reply, c.reply) << c.name;
        }
        EXPECT_EQ(t.counters().refused, c.refused ? 1U : 0U) << c.name;
        EXPECT_EQ(t.counters().records, c.stored && c.frame != kGreet ? 1U : 0U) << c.name;
    }
}

TEST(Terminal, ReplyShapingFaultsAreCarriedToTheWire) {
    // Frame 2 falls under both --late settings, the open range "1-" and its own entry. The result
    // has to be 2.5 ms, neither 100 nor the sum of the two.
    Terminal t(
        plan({"--late", "1-=100", "--late", "2=2.5", "--stall", "2=40", "--split", "2", "--noise",
              "2=6", "--lose-ack", "3", "--noise", "3=4", "--no-reply", "4", "--stall", "4=20"}));
    const Decision first = t.on_frame(rec("A"));
    EXPECT_EQ(first.late_ns, 100'000'000);
    EXPECT_FALSE(first.split);
    const Decision second = t.on_frame(rec("B"));
    EXPECT_EQ(second.late_ns, 2'500'000);
    EXPECT_EQ(second.stall_ns, 40'000'000);
    EXPECT_TRUE(second.split);
    EXPECT_EQ(second.noise.size(), 6U);
    // The fault list has a fixed order, independent of the command line, where noise came last
    // here. Values appear in the units the user typed.
    EXPECT_EQ(second.faults, "noise:6,late:2.5,stall:40,split");
    // Noise goes out only with a reply.
    const Decision third = t.on_frame(rec("C"));
    EXPECT_FALSE(third.replies());
    EXPECT_TRUE(third.noise.empty());
    // Not answering does not mean reading on.
    const Decision fourth = t.on_frame(rec("D"));
    EXPECT_EQ(fourth.action, Action::kNone);
    EXPECT_EQ(fourth.stall_ns, 20'000'000);
}

// The frames are fed to one terminal in order, so frames[i] is frame number i + 1 in the
// arguments. Both lists must have the same length, since the test indexes them together.
struct DupCase {
    const char* name;
    std::vector<std::string_view> args;
    std::vector<Bytes> frames;
    std::vector<bool> duplicate;  // one per frame
};

// A record is a duplicate when it is accepted, equals the last accepted record, and the answer to
// that one was disturbed by loss, lateness, splitting, noise or a stall. Equal lines with a clean
// answer in between are therefore two real records. A refused resend does not clear the memory, so
// frame 4 still counts after frame 3 was refused. A duplicate whose own ACK is lost keeps the
// chain going, a cleanly answered one ends it, and a greeting resets it.
TEST(Terminal, DuplicateIsAnAcceptedResendOfADisturbedRecord) {
    const std::vector<DupCase> cases = {
        {"lost ack then resend",
         {"--lose-ack", "2"},
         {kGreet, rec("AB"), rec("AB")},
         {false, false, true}},
        {"a file with two equal lines", {}, {kGreet, rec("AB"), rec("AB")}, {false, false, false}},
        {"late reply", {"--late", "2=10"}, {kGreet, rec("AB"), rec("AB")}, {false, false, true}},
        {"split reply", {"--split", "2"}, {kGreet, rec("AB"), rec("AB")}, {false, false, true}},
        {"noise", {"--noise", "2=1"}, {kGreet, rec("AB"), rec("AB")}, {false, false, true}},
        {"stall", {"--stall", "2=1"}, {kGreet, rec("AB"), rec("AB")}, {false, false, true}},
        {"different next record",
         {"--lose-ack", "2"},
         {kGreet, rec("AB"), rec("CD")},
         {false, false, false}},
        {"refused resend in between",
         {"--lose-ack", "2", "--bad-checksum", "3"},
         {kGreet, rec("AB"), rec("AB"), rec("AB")},
         {false, false, false, true}},
        {"two lost acks",
         {"--lose-ack", "2-3"},
         {kGreet, rec("AB"), rec("AB"), rec("AB")},
         {false, false, true, true}},
        {"clean resend ends the chain",
         {"--lose-ack", "2"},
         {kGreet, rec("AB"), rec("AB"), rec("AB")},
         {false, false, true, false}},
        {"a new greeting starts over",
         {"--lose-ack", "2"},
         {kGreet, rec("AB"), kGreet, rec("AB")},
         {false, false, false, false}},
    };
    for (const auto& c : cases) {
        Terminal t(plan(c.args));
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // on_frame moves the terminal on to the next frame, so it must be called exactly once
            // for each entry.
            EXPECT_EQ(t.on_frame(c.frames[i]).duplicate, c.duplicate[i]) << c.name << " #" << i;
            expected += c.duplicate[i] ? 1 : 0;
        }
        EXPECT_EQ(t.counters().duplicates, expected) << c.name;
    }
}

TEST(Terminal, RandomFaultsSpareTheGreetingAndRepeatWithTheSeed) {
    // Probability 1 makes every draw hit, so the untouched greeting below is down to the exemption
    // and not to luck.
    const std::vector<std::string_view> all_on = {
        "--random-lose-ack", "1", "--random-noise", "1", "--random-late", "1=700"};
    Terminal t(plan(all_on));
    const Decision greeting = t.on_frame(kGreet);
    EXPECT_TRUE(greeting.replies());
    EXPECT_EQ(greeting.late_ns, 0);
    EXPECT_EQ(greeting.faults, "-");
    const Decision record = t.on_frame(rec("AB"));
    EXPECT_FALSE(record.replies());
    // The delay is recorded even though the reply is lost: both faults are applied to the same
    // frame.
    EXPECT_EQ(record.late_ns, 700'000'000);

    // Runs 4000 identical records through a new terminal and returns the noise of each frame and
    // the number of lost replies. Only the seed differs between calls, so any difference in the
    // results comes from it.
    auto run = [](std::string_view seed) {
        Terminal t(plan({"--random-noise", "0.5", "--random-lose-ack", "0.3", "--seed", seed}));
        std::vector<Bytes> noise;
        std::size_t lost = 0;
        for (int i = 0; i < 4000; ++i) {
            const Decision d = t.on_frame(rec("AB"));
            noise.push_back(d.noise);
            lost += d.send ? 0 : 1;
        }
        return std::make_pair(noise, lost);
    };
    const auto [noise_a, lost_a] = run("7");
    const auto [noise_b, lost_b] = run("7");
    const auto [noise_c, lost_c] = run("8");
    EXPECT_EQ(noise_a, noise_b);
    EXPECT_EQ(lost_a, lost_b);
    // Different seeds are compared by their noise only, because two seeds could lose the same
    // number of replies by chance.
    EXPECT_NE(noise_a, noise_c);
    // The draws follow P (4000 frames: well inside 0.3 +- 0.03).
    EXPECT_GT(lost_a, 1080U);
    // 1200 losses are expected with a standard deviation of about 29, so the band of 120 either
    // way is roughly four deviations wide on each side. The seed is fixed, so the result does not
    // vary from run to run.
    EXPECT_LT(lost_a, 1320U);
    std::size_t noisy = 0;
    for (const Bytes& n : noise_a) {
        // Random noise is short, at most eight bytes, and must not contain CR: that byte ends a
        // reply, so noise holding it would look like a finished answer.
        EXPECT_LE(n.size(), 8U);
        EXPECT_EQ(std::count(n.begin(), n.end(), kCr), 0);
        noisy += n.empty() ? 0 : 1;
    }
    // Lost replies carry no noise: about 0.5 * 0.7 of the frames.
    EXPECT_GT(noisy, 1250U);
    // 0.35 * 4000 gives 1400 noisy frames expected, and the band allows 150 on either side.
    EXPECT_LT(noisy, 1550U);
}

TEST(Terminal, NoiseNeverContainsCr) {
    // 65536 bytes is an accepted noise length, whereas 70000 is refused as bad usage. It gives
    // each of the 255 permitted values about 257 chances to turn up, enough to expect them all.
    Terminal t(plan({"--noise", "1=65536"}));
    const Decision d = t.on_frame(rec("AB"));
    ASSERT_EQ(d.noise.size(), 65536U);
    EXPECT_EQ(std::count(d.noise.begin(), d.noise.end(), kCr), 0);
    // Every other value does occur.
    std::array<bool, 256> seen{};
    for (const std::uint8_t b : d.noise) {
        seen[b] = true;
    }
    // 255 is all 256 byte values less CR. A generator that avoided CR by leaving out a wider range
    // of values would fail here.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 255);
}

}  // namespace
}  // namespace zarnek::termsim
