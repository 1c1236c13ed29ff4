// Wire-time arithmetic: when a byte would have arrived and when a reply would have left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zarnek::termsim {

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 4;

// 8N1: start bit, eight data bits, stop bit.
inline constexpr std::int64_t kBitsPerByte = 10;

// One byte on the wire in nanoseconds, rounded; 0 for an unknown or zero rate.
constexpr std::int64_t byte_time_ns(std::uint64_t bps) {
    if (bps == 0) {
        return 0;
    }
    return static_cast<std::int64_t>((kBitsPerByte * 1'000'000'000ULL + bps / 2) / bps);
}

// The exact, unrounded figure that wire_ms adds up.
constexpr double byte_time_ms(std::uint64_t bps) {
    return bps == 0 ? 0.0 : static_cast<double>(kBitsPerByte) * 1000.0 / static_cast<double>(bps);
}

// Bytes land in the pty at once, but on a real line each one takes a byte time behind the one
// before it; a byte cannot arrive before it was read either.
class ReceiveWire {
  public:
    std::int64_t arrive(std::int64_t read_ns, std::int64_t byte_ns) {
        last_ = (read_ns > last_ ? read_ns : last_) + byte_ns;
        return last_;
    }
    std::int64_t last() const { return last_; }

  private:
    std::int64_t last_ = kLongAgo;
};

struct PlannedWrite {
    std::int64_t due = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool noise = false;
};

struct ReplyShape {
    std::size_t noise_bytes = 0;
    std::size_t text_bytes = 0;
    bool split = false;
    std::int64_t split_gap_ns = 0;
    std::int64_t late_ns = 0;
};

struct ReplyPlan {
    std::vector<PlannedWrite> writes;
    // When the transmit wire is free again for the next reply.
    std::int64_t wire_free = kLongAgo;
};

// The noise (if any) and then the reply text leave one byte after the other from the moment
// the frame is complete and the transmit wire is free; each write happens when its last byte
// would have been fully sent. Split replies put every byte in its own write, at least
// split_gap_ns apart. Offsets index noise followed by text.
ReplyPlan plan_reply(std::int64_t ready_ns, std::int64_t wire_free_ns, std::int64_t byte_ns,
                     const ReplyShape& shape);

}  // namespace zarnek::termsim
