// SIGINT, SIGTERM and SIGHUP in the middle of a run: the port is given back as a normal end
// leaves it, the trace written out, and the program ends with 128 + the signal's number.
#include "app/stop_posix.h"

#include <signal.h>
#include <unistd.h>

#include "link/serial_port.h"
#include "link/trace.h"

namespace zarnek::app {

namespace {

void (*alsoAtStop)(int status) = nullptr;

void OnStopSignal(int sig) {
    // Async-signal-safe calls only. Exclusive mode would otherwise stay on the tty while
    // another program holds it open, and every later run by another user would find it busy.
    link::port::ReleaseAtStop();
    link::trace::WriteOutAtStop(sig);
    if (alsoAtStop != nullptr) alsoAtStop(128 + sig);
    _exit(128 + sig);
}

}  // namespace

void InstallStopHandlers(void (*atStop)(int status)) {
    alsoAtStop = atStop;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A caller that closed stderr (a pipe whose reader has gone) must not end a download that
    // is under way, or one that has just completed: the write fails instead.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace zarnek::app
