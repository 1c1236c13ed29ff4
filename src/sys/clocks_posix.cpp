// The nanosecond clock and the local time stamps on POSIX.
#include <time.h>

#include <cstdio>

#include "sys/clocks.h"

namespace zarnek::sys {

// Reads time and writes it as text like 2024-05-01T09:30:00+02:00, 25 characters and a NUL.
// LocalTimeStamp and NoteLocalTimeOffset ask the C library for the zone offset and leave it in
// lastOffsetSeconds; LocalTimeStampAtSignal only reads it and does its own date arithmetic,
// without localtime_r or strftime. Until one of the first two has run, the signal stamp is in UTC.
std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

long lastOffsetSeconds = 0;

}  // namespace

void LocalTimeStampAtSignal(char* out) {
    FormatTimeStamp(static_cast<std::int64_t>(time(nullptr)), lastOffsetSeconds, out);
}

void NoteLocalTimeOffset() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    lastOffsetSeconds = local.tm_gmtoff;
}

void LocalTimeStamp(char* out) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    lastOffsetSeconds = local.tm_gmtoff;
    // %z gives +0100; ISO 8601 writes the offset of an extended time as +01:00.
    char zone[8] = "+0000";
    strftime(zone, sizeof zone, "%z", &local);
    const std::size_t n = strftime(out, 26, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(out + n, 32 - n, "%.3s:%.2s", zone, zone + 3);
}

}  // namespace zarnek::sys
