// Monotonic time in nanoseconds and sleeping to an exact instant.
#include "clock.h"

#include <time.h>

#include <cerrno>

namespace zarnek::termsim {

namespace {

constexpr std::int64_t kSpinNs = 150'000;

}  // namespace

timespec to_timespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_until(std::int64_t deadline_ns) {
    const std::int64_t wake = deadline_ns - kSpinNs;
    if (monotonic_ns() < wake) {
        const timespec ts = to_timespec(wake);
        // An interrupting signal only shortens the sleep; the spin below still ends on time
        // and the caller checks for the signal afterwards.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    while (monotonic_ns() < deadline_ns) {
    }
}

}  // namespace zarnek::termsim
