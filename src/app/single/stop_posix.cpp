// The signals that end a POSIX run in the middle: the port is given back as a normal end leaves
// it, the trace written out, and the program ends with 128 + the signal's number; and the
// standard streams that a caller closed, filled before anything else can take their numbers.
#include "app/single/stop_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "link/serial_port.h"
#include "link/trace.h"
#include "sys/stop_signals_posix.h"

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

void OpenMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open() takes the lowest free number, which is this one: the lower ones are open.
        const int got = open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) close(got);
    }
}

void InstallStopHandlers(void (*atStop)(int status)) {
    alsoAtStop = atStop;
    const sigset_t stops = sys::StopSignalSet();
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // One handler at a time: a second signal waits until the first has ended the program.
    sa.sa_mask = stops;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&stops, sig) != 1) continue;
        // A signal ignored by whoever started the program stays ignored: nohup ignores SIGHUP
        // so that the run outlives the terminal, and a shell starts a script's background jobs
        // with SIGINT and SIGQUIT ignored so that the Ctrl+C meant for the foreground spares
        // them.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    // A caller that closed stderr (a pipe whose reader has gone) must not end a download that
    // is under way, or one that has just completed: the write fails instead. So must a trace
    // or log that reaches the file size limit (ulimit -f): the write fails with EFBIG, and is
    // reported as a file that could not be written whole.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zarnek::app
