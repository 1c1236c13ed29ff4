// What a run writes besides the port: the trace and the run log files, the text for the caller
// (usage, version, port list, written notices), and the clocks they are stamped with. One
// definition per platform.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarnek::link {

using OutputFile = std::intptr_t;
inline constexpr OutputFile kNoOutputFile = -1;

enum class OutputMode {
    Replace,  // the trace: created or emptied, read by others while it grows
    Append,   // the run log: every write goes to its end, others may read and append too
};

// kNoOutputFile when the file cannot be opened; LastOutputError says why.
OutputFile OpenOutputFile(const char* path, OutputMode mode);
// True when every byte was written.
bool WriteOutputFile(OutputFile file, const char* bytes, std::size_t count);
void CloseOutputFile(OutputFile file);
// Why the last open or write failed, as the platform words it.
std::string LastOutputError();

// Writes the `used` bytes at `bytes` and sets `used` to 0, with the stop signals held back
// meanwhile so that a handler that writes out the same buffer never writes these lines twice.
// True when every byte was written.
bool DrainOutputBuffer(OutputFile file, const char* bytes, volatile std::sig_atomic_t& used);

// Holds back the signals that end the program (POSIX: SIGINT, SIGTERM, SIGHUP) while a file
// that must stay whole is written; a signal that came meanwhile arrives when they are let go.
void HoldStopSignals(bool hold);

// True when both paths name one file: the same name, or the same device and inode (volume and
// file index), another name, a link or another spelling of the same file included; and when one
// of them does not exist yet, when both name the same directory and the same last name.
bool SameFile(const char* a, const char* b);

// A clock for durations that only moves forward, in nanoseconds.
std::uint64_t MonotonicNs();
// The local time now as ISO 8601 with its offset ("2026-12-24T02:10:33+01:00"); at most 32
// bytes and a NUL at `out`.
void LocalTimeStamp(char* out);
// The same for a signal handler, with async-signal-safe calls only: the offset is the one that
// the last LocalTimeStamp found.
void LocalTimeStampAtSignal(char* out);

enum class Stream { Out, Err };
// True when the caller can see text written to `stream`: a redirected standard handle, or a
// console (the parent's on Windows).
bool StreamAvailable(Stream stream);
void WriteStream(Stream stream, std::string_view text);

}  // namespace zarnek::link
