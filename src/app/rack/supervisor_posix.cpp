// The rack's supervisor on POSIX: the program forks and runs itself once per port, each run's
// stdout and stderr a pipe to the supervisor; every stop signal passed on to every run; a
// watched port's run started again when it ends. The supervisor blocks in poll() on the signal
// pipe (stop signals and ended runs), its runs' pipes and the next time something is due.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "app/rack/supervisor.h"
#include "app/rack/watch.h"
#include "sys/clocks.h"
#include "sys/service_notify_posix.h"
#include "sys/stop_signals_posix.h"
#include "ui/rack_view.h"

namespace zarnek::app {

namespace {

std::array<int, 2> signalPipe = {-1, -1};
volatile sig_atomic_t caughtSignal = 0;
// The stop signals that the supervisor catches: every one but those ignored when the program
// started, which stay ignored here and in every port's run.
sigset_t caughtSet;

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

template <typename Take>
void ForEachCaughtSignal(Take take) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&caughtSet, sig) == 1) take(sig);
    }
}

void CatchStopSignals() {
    if (signalPipe[0] >= 0) return;
    if (pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) signalPipe = {-1, -1};
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigemptyset(&caughtSet);
    const sigset_t stops = sys::StopSignalSet();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&stops, sig) != 1) continue;
        // nohup ignores SIGHUP, and a shell starts a script's background job with SIGINT and
        // SIGQUIT ignored: the whole rack outlives the terminal, or is spared the Ctrl+C meant
        // for the foreground, as a single run is.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        // No SA_RESTART: a wait for a run that is ending returns, and the signal is passed on.
        sigaction(sig, &sa, nullptr);
        sigaddset(&caughtSet, sig);
    }
    struct sigaction child {};
    child.sa_handler = OnChildEnded;
    child.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
}

void DrainSignalPipe() {
    std::array<char, 64> drain{};
    while (read(signalPipe[0], drain.data(), drain.size()) > 0) {
    }
}

struct Child {
    pid_t pid = -1;
    int fd = -1;  // the read end of its stdout and stderr; -1 once it has reached its end
    bool running = false;
    std::uint64_t restartAtNs = 0;
};

// Starts one port's run: the program itself (/proc/self/exe, whatever became of its name), its
// stdin /dev/null, its stdout and stderr the pipe, and no other descriptor of the supervisor's.
// It ends with the supervisor: PR_SET_PDEATHSIG sends it SIGTERM, which its own handler takes
// as any stop, should the supervisor die unseen.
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
    const pid_t supervisor = getpid();
    // Held back across the fork: a signal now reaches the supervisor's handler after the run's
    // pid is known, and never the run before its own handlers are in place.
    MaskStopSignals(SIG_BLOCK);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != supervisor) _exit(128 + SIGTERM);  // the supervisor ended meanwhile
        // dup2 leaves the copy open across exec and the original (close-on-exec) goes.
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        // A signal held back since the fork ends the run as it would end the program; one
        // ignored at the start stays ignored.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ForEachCaughtSignal([&dfl](int sig) { sigaction(sig, &dfl, nullptr); });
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
        child.running = true;
        fcntl(child.fd, F_SETFL, fcntl(child.fd, F_GETFL) | O_NONBLOCK);
    }
    MaskStopSignals(SIG_UNBLOCK);
    return child;
}

int StatusOf(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return kRunNotStarted;
}

// Where a service manager (systemd's notify socket, when there is one) is told how the rack
// stands, each called from one place of the loop below: once every port's run has been started;
// when a count of outcomes moved; when the first stop signal is passed on; and at each turn of
// the loop, whose wait is shortened to the next watchdog ping or held status that is due.
void EveryRunStarted(const RackUser& user) {
    sys::NotifyServiceReady(user.serviceStatus(), sys::MonotonicNs());
}
void CountsChanged(const RackUser& user) {
    sys::NotifyServiceStatus(user.serviceStatus(), sys::MonotonicNs());
}
void StopBegins(int /*sig*/) { sys::NotifyServiceStopping(); }
int EachTurn(int timeout) { return sys::ServiceTurn(sys::MonotonicNs(), timeout); }

// One supervision: its user, its runs, and whether the face's rows are to be handed over again.
struct Supervision {
    const RackUser* user = nullptr;
    std::vector<Child> children;
    bool moved = true;
    bool countsMoved = false;

    void Note(RackMove move) {
        if (move != RackMove::None) moved = true;
        if (move == RackMove::Counts) countsMoved = true;
    }

    void TakeBytes(std::size_t i, std::string_view bytes) {
        std::string line;
        while (NextRunLine(user->run(i), bytes, line)) Note(user->line(i, line));
    }

    // Reads what run i has written so far; at the pipe's end (or with `all`, once the run has
    // been waited for) all of it, the pipe closed and an unfinished last line taken.
    void Read(std::size_t i, bool all) {
        Child& child = children[i];
        if (child.fd < 0) return;
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = read(child.fd, buffer.data(), buffer.size());
            if (n > 0) {
                TakeBytes(i, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && !all) return;
            break;
        }
        close(child.fd);
        child.fd = -1;
        if (!user->run(i).partial.empty()) TakeBytes(i, "\n");
    }

    void Ended(std::size_t i, int status, bool stopping) {
        Child& child = children[i];
        child.running = false;
        EndRackRun(user->run(i), status, sys::MonotonicNs());
        if (user->restart && !stopping) {
            ++user->run(i).restarts;
            child.restartAtNs = RestartAtNs(sys::MonotonicNs(), user->every);
        }
        Note(user->ended(i, stopping));
    }

    void StartRun(std::size_t i, const std::vector<std::string>& words) {
        user->run(i).startNs = sys::MonotonicNs();
        children[i] = Start(words);
        moved = true;
        if (!children[i].running) Ended(i, kRunNotStarted, false);
    }

    // Every run that has ended since the last look: its last words read, its status taken.
    void ReapEnded(bool stopping) {
        for (;;) {
            int ws = 0;
            const pid_t pid = waitpid(-1, &ws, WNOHANG);
            if (pid <= 0) return;
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (children[i].pid != pid || !children[i].running) continue;
                Read(i, true);
                Ended(i, StatusOf(ws), stopping);
            }
        }
    }
};

}  // namespace

int SuperviseRack(const std::vector<std::vector<std::string>>& words, const RackUser& user,
                  const ui::RackFace& face) {
    // Only the supervisor speaks to the service manager; the ports' runs never see its socket.
    sys::TakeServiceEnvironment(sys::MonotonicNs());
    CatchStopSignals();
    ui::OpenRackView(face);
    Supervision s;
    s.user = &user;
    s.children.resize(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (caughtSignal == 0) {
            s.StartRun(i, words[i]);
        } else if (!user.restart) {
            // After a stop signal no more runs start; those that have are ended by it.
            user.run(i).startNs = sys::MonotonicNs();
            s.Ended(i, 128 + caughtSignal, true);
        }
    }
    EveryRunStarted(user);
    int passedOn = 0;
    std::uint64_t nextLook = 0;
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (;;) {
        const int sig = caughtSignal;
        if (sig != 0 && passedOn != sig) {
            if (passedOn == 0) StopBegins(sig);
            passedOn = sig;
            for (const Child& child : s.children) {
                if (child.running) kill(child.pid, sig);
            }
        }
        const bool stopping = passedOn != 0;
        s.ReapEnded(stopping);
        std::uint64_t now = sys::MonotonicNs();
        // The next time something is due: a look at the pipes, a restart, a draw of the face.
        int timeout = -1;
        auto dueIn = [&timeout, &now](std::uint64_t at) {
            const int ms = at > now ? static_cast<int>((at - now) / 1'000'000) + 1 : 0;
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        bool anyRunning = false;
        for (std::size_t i = 0; i < s.children.size(); ++i) {
            Child& child = s.children[i];
            if (!child.running && user.restart && !stopping) {
                if (child.restartAtNs <= now) {
                    if (user.restarted != nullptr) user.restarted(i);
                    s.StartRun(i, words[i]);
                }
                if (!child.running) dueIn(child.restartAtNs);
            }
            anyRunning = anyRunning || child.running;
        }
        if (s.countsMoved) {
            CountsChanged(user);
            s.countsMoved = false;
        }
        if (s.moved) {
            user.show();
            s.moved = false;
        }
        if (!anyRunning && (stopping || !user.restart)) break;
        now = sys::MonotonicNs();
        const int drawIn = ui::DrawRackView(now, false);
        if (drawIn >= 0) timeout = timeout < 0 ? drawIn : std::min(timeout, drawIn);
        fds.clear();
        which.clear();
        fds.push_back({signalPipe[0], POLLIN, 0});
        if (now >= nextLook) {
            for (std::size_t i = 0; i < s.children.size(); ++i) {
                if (s.children[i].fd < 0) continue;
                fds.push_back({s.children[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        } else {
            dueIn(nextLook);
        }
        timeout = EachTurn(timeout);
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[0].revents != 0) DrainSignalPipe();
        bool read = false;
        for (std::size_t k = 1; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            s.Read(which[k - 1], false);
            read = true;
        }
        // What arrives next waits for the next look, however soon the runs write it.
        if (read) nextLook = sys::MonotonicNs() + kLookEveryNs;
    }
    user.show();
    ui::DrawRackView(sys::MonotonicNs(), true);
    return caughtSignal;
}

// The stop signals that the supervisor passes on end a port's run as they end any run.
void StopWithCommand() {}

}  // namespace zarnek::app
