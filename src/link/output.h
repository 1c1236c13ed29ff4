// What a run writes besides the port: the trace and the run log files, and the lines held for
// them that a stop handler may write out. One definition per platform.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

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
// A line of the run log, written at the end of the file in one write, between the lines of the
// other runs that append to it. On Windows each line is written under a lock that every run
// takes in turn, waited for up to kLineLockWaitMs (and then written all the same): appends from
// several processes alone can lose or mix lines under Wine. True when every byte was written.
bool AppendOutputLine(OutputFile file, const char* bytes, std::size_t count);
inline constexpr int kLineLockWaitMs = 2000;
// True when `path` no longer leads to the file open as `file`: it was moved away or removed,
// as a rotation of the log leaves it. A file of no name to follow (the null device, the
// caller's standard output) never is. Async-signal-safe on POSIX.
bool OutputFileMoved(const char* path, OutputFile file);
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
// The same for a line of the run log: a write that would wait is given up.
void WriteOutputFileAtStop(OutputFile file, const char* bytes, std::size_t count);
// For that handler too: `path` opened anew for appending when it is a plain file, or
// kNoOutputFile.
OutputFile ReopenOutputFileAtStop(const char* path);

}  // namespace zarnek::link
