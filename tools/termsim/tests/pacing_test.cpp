// Checks the wire-time arithmetic behind --pace.
#include "pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarnek::termsim {
namespace {

// A byte costs ten bit times, so its duration is 10'000'000'000 / rate, rounded to whole
// nanoseconds and not cut off: at 9600 that is 1'041'666.67, hence 1'041'667. Rate 0 means no
// pacing and gives 0 instead of a division by zero.
TEST(ByteTime, TenBitsPerByte) {
    EXPECT_EQ(byte_time_ns(9600), 1'041'667);
    EXPECT_EQ(byte_time_ns(115200), 86'806);
    EXPECT_EQ(byte_time_ns(10'000'000'000ULL), 1);
    EXPECT_EQ(byte_time_ns(0), 0);
    // The millisecond form keeps its fraction, so multiplying by the rate gives back ten bits
    // times 1000 ms.
    EXPECT_DOUBLE_EQ(byte_time_ms(115200) * 115200, 10'000.0);
    EXPECT_EQ(byte_time_ms(0), 0.0);
}

// One wire object is used throughout, and each call depends on the arrival time left by the call
// before, so the order matters. An arrival is the later of read time and previous arrival, plus
// one byte time: the read at 1250 finds the wire busy until 1300 and gives 1400.
TEST(ReceiveWire, BytesQueueBehindEachOtherButNeverArriveBeforeTheyAreRead) {
    ReceiveWire wire;
    // Three bytes read together at t=1000 arrive one byte time apart.
    EXPECT_EQ(wire.arrive(1000, 100), 1100);
    EXPECT_EQ(wire.arrive(1000, 100), 1200);
    EXPECT_EQ(wire.arrive(1000, 100), 1300);
    // Read while the wire is still busy: queued behind the last byte.
    EXPECT_EQ(wire.arrive(1250, 100), 1400);
    // Read after a pause: starts at the read.
    EXPECT_EQ(wire.arrive(5000, 100), 5100);
    // Not pacing: arrival is the read time.
    EXPECT_EQ(wire.arrive(6000, 0), 6000);
}

// Reduces a plan to its due times, in write order, so that a whole schedule can be compared at
// once.
std::vector<std::int64_t> dues(const ReplyPlan& plan) {
    std::vector<std::int64_t> out;
    for (const auto& w : plan.writes) {
        out.push_back(w.due);
    }
    return out;
}

// Sending starts at the later of ready time plus lateness and the moment the wire is free; a write
// is due once all its bytes have passed. "late" gives 1000 + 500 + 4 * 100 = 1900. In split
// replies the text goes byte by byte, and the step is the larger of gap and byte time: a gap of 50
// still steps by 100, a gap of 1000 steps by 1000.
TEST(PlanReply, EachWriteGoesWhenItsLastByteHasLeft) {
    struct Case {
        const char* name;
        std::int64_t ready;
        std::int64_t wire_free;
        std::int64_t byte_ns;
        // Filled in the order noise bytes, text bytes, split, gap, lateness.
        ReplyShape shape;
        std::vector<std::int64_t> dues;
    };
    const std::vector<Case> cases = {
        {"plain", 1000, kLongAgo, 100, {0, 4, false, 0, 0}, {1400}},
        {"wire still busy", 1000, 2000, 100, {0, 4, false, 0, 0}, {2400}},
        {"late", 1000, kLongAgo, 100, {0, 4, false, 0, 500}, {1900}},
        {"noise first", 1000, kLongAgo, 100, {3, 4, false, 0, 0}, {1300, 1700}},
        {"split, gap below a byte time",
         1000,
         kLongAgo,
         100,
         {0, 4, true, 50, 0},
         {1100, 1200, 1300, 1400}},
        {"split, long gap", 1000, kLongAgo, 100, {0, 3, true, 1000, 0}, {1100, 2100, 3100}},
        {"split after noise", 1000, kLongAgo, 100, {2, 2, true, 0, 0}, {1200, 1300, 1400}},
        {"not pacing", 1000, kLongAgo, 0, {2, 4, false, 0, 0}, {1000, 1000}},
        {"not pacing, split",
         1000,
         kLongAgo,
         0,
         {0, 3, true, 5'000'000, 0},
         {1000, 5'001'000, 10'001'000}},
    };
    for (const auto& c : cases) {
        const ReplyPlan plan = plan_reply(c.ready, c.wire_free, c.byte_ns, c.shape);
        EXPECT_EQ(dues(plan), c.dues) << c.name;
        // The wire is free again when the last write is due, which is the value the next plan
        // needs to queue behind this reply.
        EXPECT_EQ(plan.wire_free, c.dues.back()) << c.name;
    }
}

TEST(PlanReply, WritesCoverNoiseThenTextWithoutGapsOrOverlap) {
    // Noise stays together even when the text is split: one write of three bytes plus four single
    // ones makes five.
    const ReplyPlan plan = plan_reply(0, kLongAgo, 10, {3, 4, true, 0, 0});
    ASSERT_EQ(plan.writes.size(), 5U);
    EXPECT_TRUE(plan.writes[0].noise);
    std::size_t next = 0;
    for (const auto& w : plan.writes) {
        // Each write has to start where the previous one ended, here at 0, 3, 4, 5 and 6, for a
        // total of 7.
        EXPECT_EQ(w.offset, next);
        next += w.length;
        EXPECT_EQ(w.noise, w.offset < 3);
    }
    EXPECT_EQ(next, 7U);
}

}  // namespace
}  // namespace zarnek::termsim
