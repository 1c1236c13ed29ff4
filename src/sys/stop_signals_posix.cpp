// The stop signals on POSIX: the set of them, and holding them back.
#include "sys/stop_signals_posix.h"

#include "sys/stop_signals.h"

namespace zarnek::sys {

sigset_t StopSignalSet() {
    sigset_t set{};
    sigemptyset(&set);
    for (const int sig : kStopSignals) sigaddset(&set, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
    return set;
}

void HoldStopSignals(bool hold) {
    const sigset_t set = StopSignalSet();
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zarnek::sys
