// The process machinery of the --ports command on POSIX, for the other commands that run one
// process per port (the watch).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

}  // namespace zarnek::app
