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

// Two digits, or four, at `p`.
char* Digits(char* p, long v, int n) {
    // Filled from the right, so higher digits that do not fit are dropped; `v` must not be
    // negative.
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

}  // namespace

void LocalTimeStampAtSignal(char* out) {
    // The civil date of a day count since 1970-01-01 (proleptic Gregorian), in integers only.
    const long long local = static_cast<long long>(time(nullptr)) + lastOffsetSeconds;
    // Rounds down before 1970 too: -1 gives day -1 and second 86399.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long secs = static_cast<long>(local - days * 86400);
    // Counts from 0000-03-01, so that a leap day ends its year: day 0 becomes 719468, era 4, yoe
    // 369, doy 306, mp 10, hence 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = static_cast<long>(days - era * 146097);
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = static_cast<long>(yoe + era * 400) + (month <= 2 ? 1 : 0);
    char* p = Digits(out, year, 4);
    *p++ = '-';
    p = Digits(p, month, 2);
    *p++ = '-';
    p = Digits(p, day, 2);
    *p++ = 'T';
    p = Digits(p, secs / 3600, 2);
    *p++ = ':';
    p = Digits(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = Digits(p, secs % 60, 2);
    const long offset = lastOffsetSeconds / 60;
    *p++ = offset < 0 ? '-' : '+';
    // Digits needs non-negative parts: -210 minutes is written as -03:30.
    const long magnitude = offset < 0 ? -offset : offset;
    p = Digits(p, magnitude / 60, 2);
    *p++ = ':';
    p = Digits(p, magnitude % 60, 2);
    *p = '\0';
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
