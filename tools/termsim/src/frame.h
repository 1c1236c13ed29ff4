// Frame assembly, checksum and classification for the terminal's side of the transfer line.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zarnek::termsim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr std::uint8_t kLf = 0x0A;
// A checksum byte may never be a CR (CR ends the frame), so the PC sends 0x0E in its place.
inline constexpr std::uint8_t kCrStandIn = 0x0E;

inline constexpr std::array<std::uint8_t, 7> kGreeting{'V', 'O', 'R', 'T', 'A', 'N', '\r'};
inline constexpr std::array<std::uint8_t, 5> kEndMarker{'O', 'V', 'E', 'R', '\r'};
inline constexpr std::array<std::uint8_t, 4> kAck{'A', 'C', 'K', '\r'};
inline constexpr std::array<std::uint8_t, 4> kNak{'N', 'A', 'K', '\r'};

// The terminal's line buffer holds 253 data bytes plus H, L and CR.
inline constexpr std::size_t kMaxRecordData = 253;
// Without a CR the terminal gives up on a line after this many bytes.
inline constexpr std::size_t kGarbageCap = 4096;

struct CheckBytes {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    bool operator==(const CheckBytes&) const = default;
};

constexpr std::uint8_t substitute_cr(std::uint8_t value) {
    return value == kCr ? kCrStandIn : value;
}

// H and L as they travel on the line, CR already replaced.
CheckBytes checksum_bytes(std::span<const std::uint8_t> data);

enum class FrameKind { kGreeting, kRecord, kEnd, kBad };
enum class Defect { kNone, kShort, kLong, kLineFeed, kChecksum };

struct Classified {
    FrameKind kind = FrameKind::kBad;
    Defect defect = Defect::kNone;
    // The record's data bytes (without H, L, CR); empty for other kinds.
    std::span<const std::uint8_t> data;
};

// `frame` is a complete frame including its final CR.
Classified classify(std::span<const std::uint8_t> frame);

const char* kind_name(FrameKind kind);
const char* defect_name(Defect defect);

template <std::size_t N>
bool same_bytes(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& expected) {
    return bytes.size() == N && std::equal(bytes.begin(), bytes.end(), expected.begin());
}

// Cuts the received byte stream into CR-terminated frames, one byte at a time so that the
// caller can give every byte its own arrival time.
class FrameAssembler {
  public:
    struct Step {
        bool frame_done = false;
        // Bytes thrown away because no CR came within kGarbageCap bytes.
        std::size_t dropped = 0;
    };

    Step push(std::uint8_t byte);
    // True when the next byte pushed starts a new frame.
    bool at_frame_start() const { return done_ || held_.empty(); }
    // The frame completed by the last push (valid until the next push).
    std::span<const std::uint8_t> frame() const { return held_; }
    std::size_t held() const { return done_ ? 0 : held_.size(); }

  private:
    Bytes held_;
    bool done_ = false;
};

}  // namespace zarnek::termsim
