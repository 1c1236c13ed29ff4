// Sets up the pty, files and signals around one session and reports on it.
#include "app.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string>

#include "clock.h"
#include "pty_line.h"
#include "session.h"

namespace zarnek::termsim {

namespace {

int g_signal_pipe_write = -1;

void on_stop_signal(int) {
    g_stop_requested = 1;
    const char byte = 1;
    // Wakes a poll that started before the flag was set.
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe_write, &byte, 1);
}

bool install_signals(int& read_fd, std::string& error) {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "pipe2 failed";
        return false;
    }
    read_fd = fds[0];
    g_signal_pipe_write = fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
    // A test that has stopped reading our stdout must not kill us before the summary.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int open_output(const std::string& path, std::string& error) {
    if (path.empty()) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path;
    }
    return fd;
}

// Closing the master hangs up the slave, and a hangup throws away input the program has not
// read yet, so the last reply must be read first. A reply reaches the slave's queue a moment
// after it is written (the kernel moves it in a worker), so an empty queue means "read" only
// once the reply has been seen in it, or after a grace time in which it surely got there.
void wait_until_read(const PtyLine& line) {
    constexpr std::int64_t kGraceNs = 100'000'000;
    constexpr std::int64_t kGiveUpNs = 1'000'000'000;
    const std::int64_t start = monotonic_ns();
    bool seen = false;
    while (line.is_open() && !g_stop_requested) {
        const std::size_t unread = line.unread_by_program();
        const std::int64_t waited = monotonic_ns() - start;
        seen = seen || unread > 0;
        if ((unread == 0 && (seen || waited > kGraceNs)) || waited > kGiveUpNs) {
            return;
        }
        usleep(200);
    }
}

int fail(const std::string& error) {
    std::fprintf(stderr, "zarnek-termsim: %s\n", error.c_str());
    return 1;
}

}  // namespace

int run_termsim(const Options& options, std::int64_t start_ns) {
#if defined(__linux__)
    // Without this the kernel may round every sleep up by 50 microseconds.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    std::string error;
    SessionIo io;
    if (!install_signals(io.signal_fd, error)) {
        return fail(error);
    }
    PtyLine line;
    if (!line.open(error)) {
        return fail(error);
    }
    if (!options.link.empty() && !make_link(options.link, line.slave_path(), error)) {
        return fail(error);
    }
    io.records_fd = open_output(options.records, error);
    io.wire_fd = open_output(options.wire, error);
    if (!error.empty()) {
        if (!options.link.empty()) {
            remove_link(options.link, line.slave_path());
        }
        return fail(error);
    }

    Session session(options, line, io, start_ns);
    session.begin();
    std::printf("pty: %s\n", line.slave_path().c_str());
    std::fflush(stdout);

    const ExitReason reason = session.run();
    if (reason == ExitReason::kOnce) {
        wait_until_read(line);
    }
    const std::string summary = session.summary_line();
    session.log_event(std::string("exit reason=") + exit_reason_name(reason));
    session.log_event(summary);
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);

    if (!options.link.empty()) {
        remove_link(options.link, line.slave_path());
    }
    line.close();
    for (const int fd : {io.records_fd, io.wire_fd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return 0;
}

}  // namespace zarnek::termsim
