// The reply exchange: write one frame, collect the short reply.
#include "link/exchange.h"

#include <algorithm>
#include <cstring>

#include "link/serial_link.h"
#include "sys/clocks.h"

namespace zarnek::link {

std::array<std::uint8_t, kReplyBufferSize> replyBuffer{};

std::uint32_t ExchangeThenRest(const std::uint8_t* frame, std::size_t length,
                               std::uint32_t restMs) {
    // Whatever is still waiting (a doubled or late reply, the LF of a CR LF) belongs to an earlier
    // frame; collected as the start of this reply it could acknowledge a frame the peer never
    // accepted.
    PurgeReceive();
    WriteBytes(frame, length);

    replyBuffer.fill(0);
    if (DeviceGone()) return restMs;
    const std::uint32_t start = sys::TickCount();
    std::size_t held = 0;
    std::uint8_t last = 0;
    // Right after the write the reply cannot be there yet: wait for its first byte before the
    // first read rather than after it. The wait ends as soon as a byte has come, so the reads
    // and the stop rules are the same either way; one read fewer per frame counts on ports
    // where every call is expensive (Wine).
    WaitForInput(kExchangeLimitMs + 1 + restMs);
    if (restMs > 0) {
        const std::uint32_t waited = sys::TickCount() - start;
        if (waited > kExchangeLimitMs) {
            const std::uint32_t rested = waited - (kExchangeLimitMs + 1);
            return rested >= restMs ? 0 : restMs - rested;
        }
    }
    for (;;) {
        if (held >= kExchangeHoldLimit) break;
        std::array<std::uint8_t, kExchangeChunk> chunk{};
        const std::size_t k = ReadAvailable(chunk.data(), chunk.size());
        if (k > 0) {
            std::copy_n(chunk.begin(), k, replyBuffer.begin() + static_cast<std::ptrdiff_t>(held));
            held += k;
            last = chunk[k - 1];
        }
        const std::uint32_t elapsed = sys::TickCount() - start;
        if (elapsed > kExchangeLimitMs) break;
        if (last == kCR || DeviceGone()) break;
        // Nothing more has come: sleep until the next byte or the time limit instead of
        // polling a port that reads never wait on.
        if (k == 0) WaitForInput(kExchangeLimitMs + 1 - elapsed);
    }
    if (held > 0 && replyBuffer[held - 1] == kCR) replyBuffer[held - 1] = 0;
    return restMs;
}

void Exchange(const std::uint8_t* frame, std::size_t length) {
    (void)ExchangeThenRest(frame, length, 0);
}

bool ReplyIsAcknowledgement() {
    return std::strcmp(reinterpret_cast<const char*>(replyBuffer.data()), "ACK") == 0;
}

}  // namespace zarnek::link
