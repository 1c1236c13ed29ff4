// The reply exchange's stop rules over the fake link and the virtual clock.
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "link/serial_link.h"
#include "tests/support/fakes.h"

namespace zarnek {
namespace {

// The fakes' names (B, Bytes, Ev, world, ...) as a test over them uses them.
using namespace fake;
using namespace std::literals;

// One piece of the peer's reply: bytes that arrive `at` ms after the write, `gap` ms apart.
struct Piece {
    const char* bytes;
    std::size_t length;
    std::uint32_t at;
    std::uint32_t gap = 0;
};

struct StopCase {
    const char* name;
    std::vector<Piece> reply;
    Bytes held;             // what the reply buffer holds, trailing zeros aside
    std::uint32_t stopsAt;  // ms after the write
    bool acknowledged;
};

class ExchangeStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ExchangeStops, CollectsAndStopsByTheRules) {
    const auto& c = GetParam();
    fake::Reset();
    world.peer = [&](const Bytes&, int) -> std::optional<fake::Reply> {
        for (const auto& p : c.reply) fake::Arrive(Bytes(p.bytes, p.bytes + p.length), p.at, p.gap);
        return std::nullopt;
    };
    const Bytes frame = B("VORTAN\r");
    const std::uint32_t start = world.now;
    link::Exchange(frame.data(), frame.size());

    EXPECT_EQ(world.now - start, c.stopsAt);
    Bytes held(link::replyBuffer.begin(), link::replyBuffer.end());
    while (!held.empty() && held.back() == 0) held.pop_back();
    EXPECT_EQ(fake::Hex(held), fake::Hex(c.held));
    // Whatever was collected, the buffer stays a zero-terminated text.
    EXPECT_EQ(link::replyBuffer[12], 0);
    EXPECT_EQ(link::ReplyIsAcknowledgement(), c.acknowledged);
    EXPECT_FALSE(world.spinDetected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeStops,
    ::testing::Values(
        StopCase{"AckInOnePiece", {{"ACK\r", 4, 5}}, B("ACK"), 5, true},
        StopCase{"AckByteByByte", {{"ACK\r", 4, 5, 7}}, B("ACK"), 26, true},
        StopCase{"AckWithoutCrWaitsOutTheLimit", {{"ACK", 3, 5}}, B("ACK"), 3001, true},
        StopCase{"NothingLeavesAnEmptyText", {}, B(""), 3001, false},
        // Only the last byte of a read ends the collection: "A\rB" comes in one read of 3.
        StopCase{"CrInsideAReadGoesOn", {{"A\rB", 3, 5}}, B("A\rB"), 3001, false},
        StopCase{"TenBytesStopWithoutCr", {{"0123456789", 10, 5}}, B("0123456789"), 5, false},
        StopCase{"TwelveBytesAtMost", {{"0123456789ABCDEF", 16, 5}}, B("0123456789AB"), 5, false},
        StopCase{"OnlyTheLastCrRemoved", {{"X\r\r", 3, 5}}, B("X\r"), 5, false},
        // CR and LF in one read: the read ends with LF, so the collection runs to the limit.
        StopCase{"AckCrLfInOneRead", {{"ACK\r\n", 5, 5}}, B("ACK\r\n"), 3001, false},
        StopCase{"AckCrThenLfLater", {{"ACK\r", 4, 5}, {"\n", 1, 50}}, B("ACK"), 5, true},
        StopCase{
            "ZeroByteEndsTheText", {{"ACK\0X\r", 6, 5}}, B(std::string_view("ACK\0X", 5)), 5, true},
        StopCase{"LowerCaseIsNoAck", {{"ack\r", 4, 5}}, B("ack"), 5, false},
        StopCase{"ReplyAtTheLimitCounts", {{"ACK\r", 4, 3000}}, B("ACK"), 3000, true},
        StopCase{"ReadJustPastTheLimitStillTaken", {{"ACK\r", 4, 3001}}, B("ACK"), 3001, true},
        StopCase{"ReplyAfterTheLimitIsLost", {{"ACK\r", 4, 3002}}, B(""), 3001, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exchange, WritesTheWholeFrameThenReadsInChunksOfThree) {
    fake::Reset();
    world.peer = [](const Bytes&, int) { return fake::Reply{B("ACKACK\r")}; };
    const Bytes frame = B("AB\x00\x83\r"sv);
    link::Exchange(frame.data(), frame.size());
    ASSERT_EQ(fake::Written().size(), 1u);
    EXPECT_EQ(fake::Written()[0], frame);
    std::vector<std::string> reads;
    for (const auto& e : fake::Events(Ev::Read)) reads.push_back(fake::Hex(e.bytes));
    EXPECT_EQ(reads, (std::vector<std::string>{"41 43 4b", "41 43 4b", "0d"}));
}

TEST(Exchange, DiscardsWhatWasWaitingBeforeTheFrameGoesOut) {
    // A doubled acknowledgement of the previous frame must not acknowledge this one, which the
    // peer refuses.
    fake::Reset();
    world.peer = [](const Bytes&, int) { return fake::Reply{B("NAK\r"), 20}; };
    fake::Arrive(B("ACK\r"), 0);
    const Bytes frame = B("OVER\r");
    link::Exchange(frame.data(), frame.size());
    EXPECT_EQ(fake::Trace({Ev::Purge, Ev::Write})[0], "purge");
    EXPECT_STREQ(reinterpret_cast<const char*>(link::replyBuffer.data()), "NAK");
    EXPECT_FALSE(link::ReplyIsAcknowledgement());
}

TEST(Exchange, TimeLimitHoldsAcrossTheClockWrap) {
    fake::Reset(0xFFFFFFFFu - 100);
    world.peer = nullptr;
    const std::uint32_t start = world.now;
    const Bytes frame = B("VORTAN\r");
    link::Exchange(frame.data(), frame.size());
    EXPECT_EQ(static_cast<std::uint32_t>(world.now - start), 3001u);
}

TEST(Exchange, SilentPeerCostsFewPolls) {
    // Reads never wait, so without a blocking wait between them the 3000 ms would be spent
    // polling; with it, a silent peer costs a read and a wait.
    fake::Reset();
    world.peer = nullptr;
    const Bytes frame = B("VORTAN\r");
    link::Exchange(frame.data(), frame.size());
    EXPECT_LE(fake::Events(Ev::Wait).size(), 2u);
    EXPECT_FALSE(world.spinDetected);
}

TEST(LineSettings, PrepareSetsRateAndFramingOnly) {
    const std::array<std::uint32_t, 5> rates{115200, 57600, 38400, 19200, 9600};
    for (int i = 0; i < 5; ++i) {
        fake::Reset();
        link::lineSettings.fDtrControl = link::kDtrControlEnable;
        link::lineSettings.fRtsControl = link::kRtsControlEnable;
        link::lineSettings.fOutxCtsFlow = 1;
        link::lineSettings.fOutX = 1;
        link::lineSettings.Parity = 2;
        link::PrepareLineSettings(i);
        const auto& s = link::lineSettings;
        EXPECT_EQ(s.BaudRate, rates[static_cast<std::size_t>(i)]);
        EXPECT_EQ(s.ByteSize, 8);
        EXPECT_EQ(s.Parity, link::kNoParity);
        EXPECT_EQ(s.StopBits, link::kOneStopBit);
        EXPECT_EQ(s.fDtrControl, link::kDtrControlEnable);
        EXPECT_EQ(s.fRtsControl, link::kRtsControlEnable);
        EXPECT_EQ(s.fOutxCtsFlow, 1u);
        EXPECT_EQ(s.fOutX, 1u);
        EXPECT_TRUE(world.log.empty()) << "preparing must not touch the port";
    }
}

}  // namespace
}  // namespace zarnek
