// The program's clocks: the millisecond tick that every wait uses, with its sleep, and the
// nanosecond clock and local time stamps of the trace, the run log and the summaries.
#pragma once

#include <cstdint>

namespace zarnek::sys {

// Milliseconds since some fixed moment; only moves forward and wraps at 2^32, so intervals are
// always taken as an unsigned difference. TickCount and SleepMs are the clock seam that the
// tests' virtual clock replaces: they are defined in a file of their own on each platform.
std::uint32_t TickCount();
void SleepMs(std::uint32_t ms);

inline std::uint32_t ElapsedSince(std::uint32_t start) { return TickCount() - start; }

// A clock for durations that only moves forward, in nanoseconds.
std::uint64_t MonotonicNs();
// The local time now as ISO 8601 with its offset ("2026-12-24T02:10:33+01:00"); at most 32
// bytes and a NUL at `out`.
void LocalTimeStamp(char* out);
// The same for a signal handler, with async-signal-safe calls only: the offset is the one that
// the last LocalTimeStamp or NoteLocalTimeOffset found.
void LocalTimeStampAtSignal(char* out);
// The stamp of LocalTimeStamp for `utcSeconds` since 1970-01-01 UTC (earlier ones negative),
// shown `offsetSeconds` east of UTC; async-signal-safe (what LocalTimeStampAtSignal writes).
void FormatTimeStamp(std::int64_t utcSeconds, long offsetSeconds, char* out);
// Takes the offset from UTC now, for LocalTimeStampAtSignal: called before a signal can need it.
void NoteLocalTimeOffset();

}  // namespace zarnek::sys
