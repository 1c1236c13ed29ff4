// Fuzz target: any reply bytes arriving at any times, collected by Exchange over the fake link and
// the virtual clock. The stop rules hold, no byte is skipped or read late, at most 12 bytes are
// held, the 16-byte buffer stays a zero-terminated text and loses only one final CR.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fakes.h"

namespace {

using zarnek::fuzz::Require;
using Bytes = std::vector<std::uint8_t>;
namespace fake = zarnek::fake;
namespace link = zarnek::link;

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint32_t kLimitMs = 3000;
// How long after its moment a rule may take to be noticed: the length of one poll.
constexpr std::uint32_t kPollMs = 20;

struct Arrival {
    std::uint32_t at;  // ms after the write
    std::uint8_t byte;
};

// Input: one byte that places the clock (near its wrap for small values), then pairs of a delay
// since the previous byte (0 to 127 ms, or steps of 50 ms up to 6350 ms) and the byte itself.
std::vector<Arrival> Decode(const std::uint8_t* data, std::size_t size, std::uint32_t* start) {
    *start = size > 0 ? 0xFFFFFFFFu - 50u * data[0] : 1000u;
    std::vector<Arrival> out;
    std::uint32_t at = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t code = data[i];
        at += code < 0x80 ? code : (code - 0x80u) * 50u;
        out.push_back({at, data[i + 1]});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t start = 0;
    const std::vector<Arrival> arrivals = Decode(data, size, &start);
    fake::Reset(start);
    fake::world.peer = [&](const Bytes&, int) -> std::optional<fake::Reply> {
        // In arrival order already, so the queue needs no sorting.
        for (const auto& a : arrivals)
            fake::world.incoming.emplace_back(fake::world.now + a.at, a.byte);
        return std::nullopt;
    };
    const Bytes frame = fake::B("VORTAN\r");
    link::replyBuffer.fill(0xAA);  // whatever an earlier reply left
    link::Exchange(frame.data(), frame.size());
    const std::uint32_t end = fake::world.now - start;

    Require(fake::Written() == std::vector<Bytes>{frame}, "the frame goes out once, whole");

    // The reads, as the fake link logged them: time after the write, bytes.
    std::vector<std::pair<std::uint32_t, Bytes>> reads;
    for (const auto& e : fake::Events(fake::Ev::Read)) reads.emplace_back(e.time - start, e.bytes);
    Bytes held;
    for (std::size_t j = 0; j < reads.size(); ++j) {
        const auto& [at, bytes] = reads[j];
        Require(!bytes.empty() && bytes.size() <= link::kExchangeChunk, "reads of 1 to 3 bytes");
        Require(held.size() + bytes.size() <= arrivals.size(), "only bytes that arrived are read");
        // Once a byte is there, it waits no longer than a poll: the read that takes it comes at
        // its arrival, or right after the read before it when that one was full.
        const std::uint32_t due =
            std::max(j > 0 ? reads[j - 1].first : 0u, arrivals[held.size()].at);
        Require(at <= due + kPollMs, "a byte is read within a poll of its arrival");
        held.insert(held.end(), bytes.begin(), bytes.end());
        if (j + 1 < reads.size()) {
            Require(held.size() < link::kExchangeHoldLimit, "no read after 10 bytes are held");
            Require(at <= kLimitMs, "no read after a read past the limit");
            Require(bytes.back() != kCR, "no read after a read that ends with CR");
        }
    }
    Require(held.size() <= 12, "at most 12 bytes held");
    for (std::size_t i = 0; i < held.size(); ++i) {
        Require(held[i] == arrivals[i].byte,
                "the bytes held are the reply's, in order, none skipped");
    }

    const bool byCount = held.size() >= link::kExchangeHoldLimit;
    const bool byCr = !reads.empty() && reads.back().second.back() == kCR;
    if (byCount || byCr) {
        Require(end == reads.back().first, "the collection ends at the read that met a rule");
    } else {
        Require(end > kLimitMs && end <= kLimitMs + kPollMs, "else just past the limit");
        const auto inTime = std::count_if(arrivals.begin(), arrivals.end(),
                                          [](const Arrival& a) { return a.at <= kLimitMs; });
        Require(held.size() >= static_cast<std::size_t>(inTime), "every byte in time is taken");
    }

    // The buffer: the bytes held, one final CR removed, zeros after them to the end.
    const auto& buffer = link::replyBuffer;
    Bytes want = held;
    if (!want.empty() && want.back() == kCR) want.back() = 0;
    want.resize(buffer.size(), 0);
    Require(std::equal(want.begin(), want.end(), buffer.begin()), "the buffer as held");
    Require(buffer[12] == 0 && buffer[15] == 0, "a zero-terminated text");
    const Bytes ack = fake::B("ACK");
    const bool isAck = std::equal(ack.begin(), ack.end(), buffer.begin()) && buffer[3] == 0;
    Require(link::ReplyIsAcknowledgement() == isAck, "acknowledged exactly when the text is ACK");
    Require(!fake::world.spinDetected, "no polling without a wait");
    return 0;
}
