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

// kNoOutputFile when the file cannot be opened; LastOutputError says why. Only what can be
// written without waiting for anyone is taken: a file, or a device that takes bytes at once
// (the null device, the caller's own standard output and error); a FIFO, a socket, a serial
// port or another terminal is refused before anything is written to it.
OutputFile OpenOutputFile(const char* path, OutputMode mode);
// True when every byte was written.
bool WriteOutputFile(OutputFile file, const char* bytes, std::size_t count);
void CloseOutputFile(OutputFile file);
// Why the last open or write failed, as the platform words it.
std::string LastOutputError();

// Complete lines held for a file that the program writes out and that a stop handler may write
// out too, even in the middle of the program's own write: what is still to be written is known
// from these fields alone, so no signal is held back across a write that may wait.
struct SharedBuffer {
    char* bytes = nullptr;
    volatile std::sig_atomic_t used = 0;     // complete lines held at `bytes`
    volatile std::sig_atomic_t writing = 0;  // of them, being written by the program now
    // Where the file stood when that write began, or -1 when it has no position (a pipe).
    volatile std::int64_t offset = -1;
};

// Writes out the lines held and empties the buffer. True when every byte was written.
bool DrainOutputBuffer(OutputFile file, SharedBuffer& buffer);
// For a handler of the signals that end the program, with async-signal-safe calls only: writes
// what the program has not written yet (never a line twice: when the file cannot tell how far
// the program's write went, its lines are left out) and never waits for a reader.
void WriteOutAtStop(OutputFile file, SharedBuffer& buffer);
// The same for `count` bytes of its own: a write that would wait is given up.
void WriteOutputFileAtStop(OutputFile file, const char* bytes, std::size_t count);

// The signals that end the program (POSIX), held back while a file that must stay whole is
// written (the settings file); a signal that came meanwhile arrives when they are let go. Never
// across a write that may wait for a reader.
void HoldStopSignals(bool hold);

// True when both paths name one file: the same name, or the same device and inode (volume and
// file index), another name, a link or another spelling of the same file included; and when one
// of them does not exist yet, when both name the same directory and the same last name (for a
// link that leads nowhere yet, those of the file that opening it would create).
bool SameFile(const char* a, const char* b);

// A clock for durations that only moves forward, in nanoseconds.
std::uint64_t MonotonicNs();
// The local time now as ISO 8601 with its offset ("2026-12-24T02:10:33+01:00"); at most 32
// bytes and a NUL at `out`.
void LocalTimeStamp(char* out);
// The same for a signal handler, with async-signal-safe calls only: the offset is the one that
// the last LocalTimeStamp or NoteLocalTimeOffset found.
void LocalTimeStampAtSignal(char* out);
// Takes the offset from UTC now, for LocalTimeStampAtSignal: called before a signal can need it.
void NoteLocalTimeOffset();

enum class Stream { Out, Err };
// True when the caller can see text written to `stream`: a redirected standard handle, or a
// console (the parent's on Windows).
bool StreamAvailable(Stream stream);
// False when the text could not be written whole (a full disk, a closed stream).
bool WriteStream(Stream stream, std::string_view text);
// `text` as it can be shown on one line of the caller's terminal: control bytes as \xHH
// escapes (POSIX: also bytes that are no UTF-8, the C1 controls, and \\ for the backslash).
std::string ShownText(std::string_view text);

}  // namespace zarnek::link
