// The signals that end a POSIX run by request: one table, for the handler that releases the
// port and for the code that holds them back while a file must stay whole.
#pragma once

#include <signal.h>

#include <array>

namespace zarnek::link {

// Every signal whose default action ends the process, that can be caught, and that comes from
// outside (kill, the terminal, a timer, a limit, init): each would otherwise leave the port in
// exclusive mode, the trace unwritten and the log without its run line. Left out: SIGKILL and
// SIGSTOP, which cannot be caught; the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS)
// and SIGABRT, which say that the program itself went wrong, so that running on in a handler
// is not to be trusted; SIGPIPE and SIGXFSZ, which the program ignores, so that a write to a
// closed pipe or past the file size limit fails instead of ending a download.
inline constexpr std::array kStopSignals{
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// kStopSignals and the real-time signals, whose default action ends the process too.
inline sigset_t StopSignalSet() {
    sigset_t set{};
    sigemptyset(&set);
    for (const int sig : kStopSignals) sigaddset(&set, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
    return set;
}

}  // namespace zarnek::link
