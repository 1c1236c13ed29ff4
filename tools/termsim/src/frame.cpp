// Frame assembly, checksum and classification for the terminal's side of the transfer line.
#include "frame.h"

#include <algorithm>

#include "value_names.h"

namespace zarnek::termsim {

// Adds the bytes up and splits the low 16 bits of the sum into H and L. Data bytes 200 and 69 sum
// to 269, so H is 1 and L is 13, which is CR and goes out as 14.
CheckBytes checksum_bytes(std::span<const std::uint8_t> data) {
    std::uint64_t sum = 0;
    for (const std::uint8_t b : data) {
        sum += b;
    }
    return {substitute_cr(static_cast<std::uint8_t>((sum / 256) % 256)),
            substitute_cr(static_cast<std::uint8_t>(sum % 256))};
}

// The fixed frames are matched first because both are long enough to pass for records. The
// returned data is a view into `frame` and lives no longer than its bytes.
Classified classify(std::span<const std::uint8_t> frame) {
    if (same_bytes(frame, kGreeting)) {
        return {FrameKind::kGreeting, Defect::kNone, {}};
    }
    if (same_bytes(frame, kEndMarker)) {
        return {FrameKind::kEnd, Defect::kNone, {}};
    }
    // Keeps the unsigned subtraction below from wrapping. Exactly three bytes make a record with
    // no data, valid when H and L are both 0.
    if (frame.size() < 3) {
        return {FrameKind::kBad, Defect::kShort, {}};
    }
    const auto data = frame.first(frame.size() - 3);
    Classified result{FrameKind::kRecord, Defect::kNone, data};
    // Only the first defect found is reported, and the kind stays kRecord, so callers must look at
    // the defect too.
    if (data.size() > kMaxRecordData) {
        result.defect = Defect::kLong;
    } else if (std::find(data.begin(), data.end(), kLf) != data.end()) {
        // A LF would split the line in the terminal's file; the PC must never send one.
        result.defect = Defect::kLineFeed;
    } else if (checksum_bytes(data) !=
               CheckBytes{frame[frame.size() - 3], frame[frame.size() - 2]}) {
        result.defect = Defect::kChecksum;
    }
    return result;
}

const char* kind_name(FrameKind kind) {
    static constexpr ValueName<FrameKind> kNames[] = {{FrameKind::kGreeting, "greeting"},
                                                      {FrameKind::kRecord, "record"},
                                                      {FrameKind::kEnd, "end"},
                                                      {FrameKind::kBad, "bad"}};
    return name_of(kind, kNames, "bad");
}

const char* defect_name(Defect defect) {
    static constexpr ValueName<Defect> kNames[] = {{Defect::kNone, "-"},
                                                   {Defect::kShort, "short"},
                                                   {Defect::kLong, "long"},
                                                   {Defect::kLineFeed, "lf"},
                                                   {Defect::kChecksum, "checksum"}};
    return name_of(defect, kNames, "-");
}

FrameAssembler::Step FrameAssembler::push(std::uint8_t byte) {
    Step step;
    // Clearing waits until now so that frame() can still show the finished frame between pushes.
    if (done_) {
        held_.clear();
        done_ = false;
    }
    if (byte == kCr) {
        held_.push_back(byte);
        done_ = true;
        step.frame_done = true;
        return step;
    }
    // CR was handled above, so one arriving after 4096 held bytes still completes a frame; any
    // other byte drops those 4096 and becomes the first one held.
    if (held_.size() == kGarbageCap) {
        step.dropped = held_.size();
        held_.clear();
    }
    held_.push_back(byte);
    return step;
}

}  // namespace zarnek::termsim
