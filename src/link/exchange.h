// The reply exchange: one frame written, the peer's short reply collected by its stop rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarnek::link {

inline constexpr std::size_t kReplyBufferSize = 16;
inline constexpr std::size_t kExchangeChunk = 3;         // bytes per read while collecting
inline constexpr std::size_t kExchangeHoldLimit = 10;    // collection stops at this many bytes
inline constexpr std::uint32_t kExchangeLimitMs = 3000;  // and once more than this has passed
inline constexpr std::uint8_t kCR = 0x0D;

// The last reply, NUL-terminated; program-wide.
extern std::array<std::uint8_t, kReplyBufferSize> replyBuffer;

// Writes one frame and collects the peer's short reply into replyBuffer.
void Exchange(const std::uint8_t* frame, std::size_t length);
// As Exchange, for a frame that is mostly not answered and followed by a pause of `restMs`: the
// wait for the reply runs on into the pause, so that a peer that stays silent costs one blocked
// wait for both. Bytes that come after the time limit are no reply; they are left for the next
// frame's purge. Returns the ms of the pause still to be waited.
std::uint32_t ExchangeThenRest(const std::uint8_t* frame, std::size_t length, std::uint32_t restMs);
// True when replyBuffer holds exactly the text "ACK".
bool ReplyIsAcknowledgement();

}  // namespace zarnek::link
