// The nanosecond clock and the local time stamps on Win32.
#include <windows.h>

#include <cstdio>

#include "sys/clocks.h"

namespace zarnek::sys {

std::uint64_t MonotonicNs() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER count{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto c = static_cast<std::uint64_t>(count.QuadPart);
    return c / f * 1'000'000'000u + c % f * 1'000'000'000u / f;
}

void LocalTimeStamp(char* out) {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    // Bias is minutes to add to local time to get UTC; the offset is its negation.
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    const LONG offset = -bias;
    const LONG magnitude = offset < 0 ? -offset : offset;
    std::snprintf(out, 32, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
}

// No signals on Windows.
void LocalTimeStampAtSignal(char* out) { LocalTimeStamp(out); }

void NoteLocalTimeOffset() {}

}  // namespace zarnek::sys
