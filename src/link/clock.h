// The millisecond clock and the blocking sleep that every wait of the program uses.
#pragma once

#include <cstdint>

namespace zarnek::link {

// Milliseconds since some fixed moment; only moves forward and wraps at 2^32, so intervals are
// always taken as an unsigned difference.
std::uint32_t TickCount();
void SleepMs(std::uint32_t ms);

inline std::uint32_t ElapsedSince(std::uint32_t start) { return TickCount() - start; }

}  // namespace zarnek::link
