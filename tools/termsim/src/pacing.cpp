// Wire-time arithmetic: when a byte would have arrived and when a reply would have left.
#include "pacing.h"

#include <algorithm>

namespace zarnek::termsim {

// Lays out a reply by moving one running time t forward over late delay, noise and text, and
// records a write at each stop. The final t becomes wire_free, which the caller can pass to the
// next call to keep replies from overlapping.
ReplyPlan plan_reply(std::int64_t ready_ns, std::int64_t wire_free_ns, std::int64_t byte_ns,
                     const ReplyShape& shape) {
    ReplyPlan plan;
    std::int64_t t = std::max(ready_ns, wire_free_ns) + shape.late_ns;
    if (shape.noise_bytes > 0) {
        t += static_cast<std::int64_t>(shape.noise_bytes) * byte_ns;
        plan.writes.push_back({t, 0, shape.noise_bytes, true});
    }
    if (!shape.split) {
        if (shape.text_bytes > 0) {
            t += static_cast<std::int64_t>(shape.text_bytes) * byte_ns;
            plan.writes.push_back({t, shape.noise_bytes, shape.text_bytes, false});
        }
    } else {
        const std::int64_t spacing = std::max(shape.split_gap_ns, byte_ns);
        for (std::size_t i = 0; i < shape.text_bytes; ++i) {
            // With 1 ms bytes and a 5 ms gap, writes fall due 1, 6 and 11 ms after the start.
            t += i == 0 ? byte_ns : spacing;
            plan.writes.push_back({t, shape.noise_bytes + i, 1, false});
        }
    }
    plan.wire_free = t;
    return plan;
}

}  // namespace zarnek::termsim
