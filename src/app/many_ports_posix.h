// The process machinery of the --ports command on POSIX, for the other commands that run one
// process per port (the watch).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/std_streams.h"

namespace zarnek::app {

struct PortProcess {
    pid_t pid = -1;  // -1: it could not be started
    int fd = -1;     // the read end of its stdout and stderr, non-blocking
};

// Starts the program with `words` as a port's run: its stdin /dev/null, its output a pipe, the
// stop signals at their defaults, and SIGTERM sent to it should the command die.
PortProcess StartPortProcess(const std::vector<std::string>& words);
// Waits for it to end: its exit status, or 128 + the signal that ended it.
int WaitForPortProcess(pid_t pid);
// Catches every stop signal for the command: each is kept (CaughtStopSignal) and makes the
// returned descriptor readable.
int CatchCommandStopSignals();
int CaughtStopSignal();

// What a person sees of such a command on its stderr: on a terminal whose window it fits, a
// block of one line per port and a total line, drawn again in place at most a few times a
// second, with the ports' own text above it; else each line written as it comes.
struct PortsBlock {
    bool quiet = false;
    bool inPlace = false;  // stderr is a terminal and the block fits its window
    int width = 80;
    int drawn = 0;  // lines of the block on the screen
    bool dirty = true;
    std::uint64_t lastDrawNs = 0;
    std::string pendingText;

    // For a block of `ports` port lines and the total line.
    void Setup(bool quietCommand, std::size_t ports);
    // A port's own text, behind its port's name: above the block, or written at once (with
    // its priority for the journal).
    void Text(int port, std::string_view line, sys::Priority priority);
    // A port's line at its end: drawn with the block, or written at once unless quiet.
    void Ended(const std::string& line, sys::Priority priority);
    // Whether the block is to be drawn at `now`; `last` draws it whatever the time.
    bool Due(std::uint64_t now, bool last = false) const;
    // ms until the block is due, or -1 for never (nothing new, or not in place).
    int DueInMs(std::uint64_t now) const;
    // Draws `lines` (each port's, then the total) over the block drawn before.
    void Draw(std::uint64_t now, const std::vector<std::string>& lines);
};

}  // namespace zarnek::app
