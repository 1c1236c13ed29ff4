// --ports on POSIX: the program forks and runs itself once per port, each run's stderr a pipe to
// the command; the display on stderr; every stop signal passed on to every run.
#include "app/many_ports_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "app/many_ports.h"
#include "link/output.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"
#include "sys/stop_signals_posix.h"

namespace zarnek::app {

namespace {

// The signals that end a run (and so a port's run): each is passed on to every port's run, and
// the command ends with it once every run has ended and let go of its port.
template <typename Take>
void ForEachStopSignal(Take take) {
    const sigset_t set = sys::StopSignalSet();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) == 1) take(sig);
    }
}

// The block is drawn at most this often (ns): a few times a second.
constexpr std::uint64_t kDrawEveryNs = 250'000'000;

std::array<int, 2> signalPipe = {-1, -1};
volatile sig_atomic_t caughtSignal = 0;

void OnStopSignal(int sig) {
    const int saved = errno;
    caughtSignal = sig;
    const char byte = static_cast<char>(sig);
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

void OnChildEnded(int) {
    const int saved = errno;
    const char byte = 0;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

void MaskStopSignals(int how) {
    const sigset_t set = sys::StopSignalSet();
    sigprocmask(how, &set, nullptr);
}

void CatchStopSignals() {
    if (pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) signalPipe = {-1, -1};
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait for a run that is ending returns, and the signal is passed on.
    ForEachStopSignal([&sa](int sig) { sigaction(sig, &sa, nullptr); });
    struct sigaction child {};
    child.sa_handler = OnChildEnded;
    child.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
}

struct Child {
    pid_t pid = -1;
    int fd = -1;  // the read end of its stderr; -1 once it has reached its end
};

// Starts one port's run: the program itself (/proc/self/exe, whatever became of its name), its
// stdin /dev/null, its stdout and stderr the pipe. It ends with the command: PR_SET_PDEATHSIG
// sends it SIGTERM, which its own handler takes as any stop, should the command die unseen.
Child Start(const std::vector<std::string>& words) {
    Child child;
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) return child;
    std::vector<char*> argv;
    std::string name = "zarnek";
    argv.push_back(name.data());
    std::vector<std::string> copy = words;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t command = getpid();
    // Held back across the fork: a signal now reaches the command's handler after the run's pid
    // is known, and never the run before its own handlers are in place.
    MaskStopSignals(SIG_BLOCK);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != command) _exit(128 + SIGTERM);  // the command ended meanwhile
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ForEachStopSignal([&dfl](int sig) { sigaction(sig, &dfl, nullptr); });
        MaskStopSignals(SIG_UNBLOCK);
        execv("/proc/self/exe", argv.data());
        _exit(kRunNotStarted);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
    } else {
        child.pid = pid;
        child.fd = fds[0];
        fcntl(child.fd, F_SETFL, fcntl(child.fd, F_GETFL) | O_NONBLOCK);
    }
    MaskStopSignals(SIG_UNBLOCK);
    return child;
}

// What a person sees: the block of the ports' lines and a total line.
struct Display {
    PortsBlock block;

    void Setup(bool q) { block.Setup(q, portsCommand.ports.size()); }
    void Text(const PortRun& run, std::string_view line) { block.Text(run.port, line); }
    void Ended(const PortRun& run) { block.Ended(FormatPortLine(run, portsCommand.fileRecords)); }

    void Draw(std::uint64_t now, bool last) {
        if (!block.Due(now, last)) return;
        std::vector<std::string> lines;
        for (const PortRun& run : portsCommand.ports) {
            lines.push_back(FormatPortLine(run, portsCommand.fileRecords));
        }
        const PortCounts c = CountPorts(portsCommand);
        lines.push_back(std::to_string(portsCommand.ports.size()) +
                        " ports: " + std::to_string(c.completed) + " completed, " +
                        std::to_string(c.failed) + " failed, " + std::to_string(c.stopped) +
                        " stopped, " + std::to_string(c.running) + " running");
        block.Draw(now, lines);
    }
};

Display display;

void ShowText(const PortRun& run, std::string_view line) { display.Text(run, line); }

void PassOn(std::vector<Child>& children, int sig) {
    portsCommand.stopSignal = sig;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].pid > 0 && portsCommand.ports[i].phase != PortPhase::Ended) {
            kill(children[i].pid, sig);
        }
    }
}

// Reads what run i has written so far; with `ended` (the run has been waited for) all of it, and
// the pipe is closed.
void ReadRun(std::vector<Child>& children, std::size_t i, bool ended) {
    Child& child = children[i];
    if (child.fd < 0) return;
    PortRun& run = portsCommand.ports[i];
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(child.fd, buffer.data(), buffer.size());
        if (n > 0) {
            if (TakeRunOutput(run, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                              ShowText)) {
                display.block.dirty = true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !ended) return;
        break;
    }
    close(child.fd);
    child.fd = -1;
    if (!run.partial.empty()) TakeRunOutput(run, "\n", ShowText);
}

int StatusOf(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return kRunNotStarted;
}

// Every run that has ended since the last look: its last words read, its status taken.
void ReapEnded(std::vector<Child>& children) {
    for (;;) {
        int ws = 0;
        const pid_t pid = waitpid(-1, &ws, WNOHANG);
        if (pid <= 0) return;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].pid != pid) continue;
            ReadRun(children, i, true);
            EndPortRun(portsCommand.ports[i], StatusOf(ws), sys::MonotonicNs());
            display.Ended(portsCommand.ports[i]);
        }
    }
}

}  // namespace

void FollowPortRuns(const std::vector<std::vector<std::string>>& words, bool quiet) {
    CatchStopSignals();
    display = Display{};
    display.Setup(quiet);
    std::vector<Child> children(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        PortRun& run = portsCommand.ports[i];
        run.startNs = sys::MonotonicNs();
        // After a stop signal no more runs start; those that have are ended by it.
        if (caughtSignal == 0) children[i] = Start(words[i]);
        if (children[i].pid < 0) {
            EndPortRun(run, caughtSignal != 0 ? 128 + caughtSignal : kRunNotStarted,
                       sys::MonotonicNs());
        }
    }
    // The command wakes for a run that ends (SIGCHLD), a stop signal, and a few times a second
    // to read the runs' reports: never once per report, whose wake-ups would take the CPU from
    // the runs in the middle of their exchanges.
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    std::uint64_t nextLook = 0;
    for (;;) {
        if (caughtSignal != 0 && portsCommand.stopSignal != caughtSignal) {
            PassOn(children, caughtSignal);
        }
        ReapEnded(children);
        if (CountPorts(portsCommand).running == 0) break;
        std::uint64_t now = sys::MonotonicNs();
        if (now >= nextLook) {
            fds.clear();
            which.clear();
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (children[i].fd >= 0) {
                    fds.push_back({children[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
            }
            if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
                for (std::size_t k = 0; k < fds.size(); ++k) {
                    if (fds[k].revents != 0) ReadRun(children, which[k], false);
                }
            }
            display.Draw(now, false);
            nextLook = now + kLookEveryNs;
        }
        now = sys::MonotonicNs();
        pollfd wake{signalPipe[0], POLLIN, 0};
        const int timeout = nextLook > now ? static_cast<int>((nextLook - now) / 1'000'000) + 1 : 0;
        if (poll(&wake, 1, timeout) > 0) {
            std::array<char, 64> drain{};
            while (read(signalPipe[0], drain.data(), drain.size()) > 0) {
            }
        }
    }
    if (caughtSignal != 0) portsCommand.stopSignal = caughtSignal;
    display.Draw(sys::MonotonicNs(), true);
}

// The summary went to stdout; a terminal shows no box.
void PresentPortsSummary(const std::string&, bool, bool, bool) {}

}  // namespace zarnek::app

namespace zarnek::app {

// What a watch shares of the machinery above: a port's run started, waited for, and the stop
// signals caught for the command.
PortProcess StartPortProcess(const std::vector<std::string>& words) {
    const Child child = Start(words);
    return PortProcess{child.pid, child.fd};
}

int WaitForPortProcess(pid_t pid) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return kRunNotStarted;
    }
    return StatusOf(ws);
}

int CatchCommandStopSignals() {
    CatchStopSignals();
    return signalPipe[0];
}

int CaughtStopSignal() { return caughtSignal; }

void PortsBlock::Setup(bool quietCommand, std::size_t ports) {
    quiet = quietCommand;
    if (quiet || isatty(STDERR_FILENO) == 0) return;
    winsize ws{};
    int rows = 24;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        rows = ws.ws_row;
        width = std::max<int>(ws.ws_col, 20);
    }
    inPlace = static_cast<int>(ports) + 2 <= rows;
}

void PortsBlock::Text(int port, std::string_view line) {
    std::string text = "COM" + std::to_string(port) + ": ";
    text += line;
    text += '\n';
    if (inPlace) {
        pendingText += text;
        dirty = true;
    } else {
        sys::WriteStream(sys::Stream::Err, text);
    }
}

void PortsBlock::Ended(const std::string& line) {
    dirty = true;
    if (!quiet && !inPlace) sys::WriteStream(sys::Stream::Err, line + "\n");
}

bool PortsBlock::Due(std::uint64_t now, bool last) const {
    if (!inPlace || (!dirty && !last)) return false;
    return last || now - lastDrawNs >= kDrawEveryNs;
}

int PortsBlock::DueInMs(std::uint64_t now) const {
    if (!inPlace || !dirty) return -1;
    if (now - lastDrawNs >= kDrawEveryNs) return 0;
    return static_cast<int>((kDrawEveryNs - (now - lastDrawNs)) / 1'000'000) + 1;
}

void PortsBlock::Draw(std::uint64_t now, const std::vector<std::string>& lines) {
    std::string out;
    if (drawn > 0) out += "\r\x1b[" + std::to_string(drawn) + "A";
    if (!pendingText.empty()) {
        out += "\x1b[J" + pendingText;
        pendingText.clear();
    }
    for (std::string line : lines) {
        if (static_cast<int>(line.size()) >= width) {
            line.resize(static_cast<std::size_t>(width - 1));
        }
        out += line + "\x1b[K\n";
    }
    drawn = static_cast<int>(lines.size());
    sys::WriteStream(sys::Stream::Err, out);
    dirty = false;
    lastDrawNs = now;
}

}  // namespace zarnek::app
