// The nanosecond clock and the local time stamps on POSIX.
#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "sys/clocks.h"

namespace zarnek::sys {

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

long lastOffsetSeconds = 0;

// `v` in at least `n` digits, zeros before it, at `p`.
char* Digits(char* p, long v, int n) {
    std::array<char, 24> d{};
    const auto k = static_cast<int>(std::to_chars(d.data(), d.data() + d.size(), v).ptr - d.data());
    for (; n > k; --n) *p++ = '0';
    return std::copy_n(d.data(), k, p);
}

}  // namespace

void FormatTimeStamp(std::int64_t utcSeconds, long offsetSeconds, char* out) {
    using namespace std::chrono;
    // The civil calendar's arithmetic only: no time zone database, no allocation.
    const sys_seconds local{seconds{utcSeconds + offsetSeconds}};
    const sys_days day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss time{local - day};
    char* p = Digits(out, static_cast<int>(date.year()), 4);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(date.month()), 2);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(date.day()), 2);
    *p++ = 'T';
    p = Digits(p, time.hours().count(), 2);
    *p++ = ':';
    p = Digits(p, time.minutes().count(), 2);
    *p++ = ':';
    p = Digits(p, static_cast<long>(time.seconds().count()), 2);
    const long offset = offsetSeconds / 60;
    *p++ = offset < 0 ? '-' : '+';
    const long magnitude = offset < 0 ? -offset : offset;
    p = Digits(p, magnitude / 60, 2);
    *p++ = ':';
    p = Digits(p, magnitude % 60, 2);
    *p = '\0';
}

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
