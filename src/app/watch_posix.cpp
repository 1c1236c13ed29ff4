// --watch on POSIX: one process per port started through the --ports machinery, followed over
// its pipe, started again when it ends; the display on stderr; every stop signal passed on.
// The command blocks in poll() on the pipes and the signal pipe: it never polls on a timer.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "app/many_ports_posix.h"
#include "app/notices.h"
#include "app/run_log.h"
#include "app/service.h"
#include "app/version.h"
#include "app/watch.h"
#include "sys/clocks.h"
#include "sys/service_notify_posix.h"
#include "sys/std_streams.h"

namespace zarnek::app {

namespace {

// What a person sees: the block of the watched ports' lines and a total line, drawn again
// whenever a port's state moves; else one line per download as it ends.
struct Display {
    PortsBlock block;

    void Setup(bool q) { block.Setup(q, watchCommand.ports.size()); }

    void Text(const WatchedPort& port, std::string_view line) {
        if (block.quiet) return;
        // The written notices are in the log, and each download's outcome has its line.
        if (line.substr(0, kProgramTitle.size()) == kProgramTitle) return;
        block.Text(port.port, line, RunTextPriority(line));
    }

    void Ended(const WatchedPort& port) {
        block.Ended(FormatWatchEndedLine(port), OutcomePriority(port.lastStatus));
    }

    // The journal is where a service's trouble is read: there a port or the file that goes,
    // and comes back, is a line too (elsewhere the log has it).
    void State(const WatchedPort& port, WatchState was) {
        const auto down = [](WatchState s) {
            return s == WatchState::PortDown || s == WatchState::FileDown;
        };
        if (block.quiet || port.state == was || !(down(was) || down(port.state))) return;
        if (!sys::StreamIsJournal(sys::Stream::Err)) return;
        sys::WriteStreamLines(
            sys::Stream::Err, WatchStatePriority(port.state),
            "COM" + std::to_string(port.port) + ": " + WatchStateText(port) + "\n");
    }

    void Draw(std::uint64_t now) {
        if (!block.Due(now)) return;
        std::vector<std::string> lines;
        int completed = 0;
        int failed = 0;
        for (const WatchedPort& port : watchCommand.ports) {
            lines.push_back(FormatWatchLine(port));
            completed += port.completed;
            failed += port.failed;
        }
        lines.push_back(std::to_string(watchCommand.ports.size()) + " ports watched, every " +
                        std::to_string(watchCommand.every) + " s: " + std::to_string(completed) +
                        " completed, " + std::to_string(failed) + " failed");
        block.Draw(now, lines);
    }
};

Display display;

void ShowText(const WatchedPort& port, std::string_view line) { display.Text(port, line); }
void ShowEnded(const WatchedPort& port) {
    display.Ended(port);
    sys::NotifyServiceStatus(WatchServiceStatus(watchCommand), sys::MonotonicNs());
}

struct Slot {
    PortProcess process;
    bool running = false;
    std::uint64_t restartAtNs = 0;  // when an ended run is started again
};

void StartSlot(Slot& slot, const std::vector<std::string>& words) {
    slot.process = StartPortProcess(words);
    slot.running = slot.process.pid > 0;
    if (!slot.running) slot.restartAtNs = sys::MonotonicNs() + 1'000'000'000ull;
}

// Reads what port i's run has written; at its end, waits for it and, unless the watch is
// stopping, starts it again after one --every.
void Drain(std::vector<Slot>& slots, std::size_t i, bool stopping) {
    Slot& slot = slots[i];
    WatchedPort& port = watchCommand.ports[i];
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(slot.process.fd, buffer.data(), buffer.size());
        if (n > 0) {
            const WatchState was = port.state;
            if (TakeWatchOutput(port, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                LogStamp(), ShowText, ShowEnded)) {
                display.block.dirty = true;
            }
            display.State(port, was);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break;
    }
    close(slot.process.fd);
    slot.process.fd = -1;
    const int status = WaitForPortProcess(slot.process.pid);
    slot.running = false;
    if (!port.partial.empty()) TakeWatchOutput(port, "\n", LogStamp(), ShowText, ShowEnded);
    if (stopping) return;
    // A port's watch ends only when something went wrong with it (it was killed, or its setup
    // failed): it is started again, an --every later so that one that fails at once cannot spin.
    ++port.restarts;
    port.state = WatchState::Starting;
    display.block.dirty = true;
    slot.restartAtNs =
        sys::MonotonicNs() + static_cast<std::uint64_t>(watchCommand.every) * 1'000'000'000ull;
    if (RunLogOpen()) {
        AppendRunLogLine(FormatWatchRestartLine(LogStamp(), kVersion, port.port, status));
    }
}

}  // namespace

// The stop signals that the command passes on end a port's watch (stop_posix.cpp).
void StopWithCommand() {}

void FollowWatches(const std::vector<std::vector<std::string>>& words, bool quiet) {
    sys::TakeServiceEnvironment(sys::MonotonicNs());
    const int signalFd = CatchCommandStopSignals();
    display = Display{};
    display.Setup(quiet);
    std::vector<Slot> slots(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (CaughtStopSignal() == 0) StartSlot(slots[i], words[i]);
    }
    sys::NotifyServiceReady(WatchServiceStatus(watchCommand), sys::MonotonicNs());
    int passedOn = 0;
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (;;) {
        const int sig = CaughtStopSignal();
        if (sig != 0 && passedOn != sig) {
            passedOn = sig;
            sys::NotifyServiceStopping();
            watchCommand.stopSignal = sig;
            for (const Slot& slot : slots) {
                if (slot.running) kill(slot.process.pid, sig);
            }
        }
        const bool stopping = passedOn != 0;
        const std::uint64_t now = sys::MonotonicNs();
        int timeout = display.block.DueInMs(now);
        fds.clear();
        which.clear();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].running) {
                fds.push_back({slots[i].process.fd, POLLIN, 0});
                which.push_back(i);
            } else if (!stopping) {
                if (slots[i].restartAtNs <= now) {
                    StartSlot(slots[i], words[i]);
                    display.block.dirty = true;
                    timeout = 0;
                    continue;
                }
                const int ms = static_cast<int>((slots[i].restartAtNs - now) / 1'000'000) + 1;
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        if (stopping && which.empty()) break;
        fds.push_back({signalFd, POLLIN, 0});
        timeout = sys::ServiceTurn(sys::MonotonicNs(), timeout);
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds.back().revents != 0) {
            std::array<char, 64> drain{};
            while (read(signalFd, drain.data(), drain.size()) > 0) {
            }
        }
        for (std::size_t k = 0; k + 1 < fds.size(); ++k) {
            if (fds[k].revents != 0) Drain(slots, which[k], CaughtStopSignal() != 0);
        }
        display.Draw(sys::MonotonicNs());
    }
    display.block.dirty = true;
    display.block.lastDrawNs = 0;
    display.Draw(sys::MonotonicNs());
}

}  // namespace zarnek::app
