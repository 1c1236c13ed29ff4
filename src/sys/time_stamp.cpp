// The ISO 8601 stamp of a time value, from the civil calendar's arithmetic alone, so that a
// signal handler may write one.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "sys/clocks.h"

namespace zarnek::sys {

namespace {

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

}  // namespace zarnek::sys
