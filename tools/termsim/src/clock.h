// Monotonic time in nanoseconds and sleeping to an exact instant.
#pragma once

#include <time.h>

#include <cstdint>

namespace zarnek::termsim {

std::int64_t monotonic_ns();

// `ns` nanoseconds as a timespec: an instant for clock_nanosleep, a span for ppoll.
timespec to_timespec(std::int64_t ns);

// Sleeps until `deadline_ns` and busy-waits the last stretch: a plain sleep can wake tens of
// microseconds late, which over a thousand replies would be more than the 2% the wall-clock
// comparison allows.
void sleep_until(std::int64_t deadline_ns);

// How long before a deadline a poll should give up so that sleep_until can hit it exactly.
inline constexpr std::int64_t kFineWindowNs = 400'000;

}  // namespace zarnek::termsim
