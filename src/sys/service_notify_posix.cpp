// systemd's notify protocol without its library: the datagram written here, as the protocol
// lays it out, to a path or an abstract socket.
#include "sys/service_notify_posix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zarnek::sys {

namespace {

// Least time between two status datagrams, one second. NotifyServiceStatus holds a text back
// against it, and ServiceTurn works out from it when that text is due.
constexpr std::uint64_t kStatusEveryNs = 1'000'000'000;

// A sign, a space, trailing text ("12s") or a number beyond 64 bits gives false; `value` counts
// only on true.
bool WholeNumber(const char* text, std::uint64_t& value) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end;
}

// ms from `now` until `at` (0 once it is past), folded into `timeoutMs` (-1: none).
int Sooner(int timeoutMs, std::uint64_t nowNs, std::uint64_t atNs) {
    // The division rounds down, so one is added: 2.5 ms left gives 3. Otherwise the loop would
    // wake just before the due time and spin on waits of 0.
    const int ms = atNs <= nowNs ? 0 : static_cast<int>((atNs - nowNs) / 1'000'000) + 1;
    return timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
}

// The text is recorded as sent even when the datagram was lost, so the same text is not tried
// again.
void SendStatus(std::string_view status, std::uint64_t nowNs) {
    NotifyService("STATUS=" + std::string(status));
    serviceNotify.status = status;
    serviceNotify.statusNs = nowNs;
    serviceNotify.statusSent = true;
    serviceNotify.heldStatus.clear();
}

}  // namespace

// Shared by the functions below without a lock, so they belong on one thread.
ServiceNotify serviceNotify;

// The length counts the NUL of a path but adds none to an abstract name, where it would become
// part of the name: "/run/x" counts 7 bytes, "@abc" 4. A lone "/" or "@" is refused.
bool NotifySocketAddress(std::string_view value, sockaddr_un& address, socklen_t& length) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const bool abstract = !value.empty() && value[0] == '@';
    if (value.size() < 2 || (!abstract && value[0] != '/')) return false;
    // A path needs room for its NUL; an abstract name is its bytes after the leading NUL.
    if (value.size() + (abstract ? 0 : 1) > sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, value.data(), value.size());
    if (abstract) address.sun_path[0] = '\0';
    length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() + (abstract ? 0 : 1));
    return true;
}

std::uint64_t WatchdogUsec(const char* usec, const char* pid, pid_t self) {
    std::uint64_t interval = 0;
    if (!WholeNumber(usec, interval)) return 0;
    // Without a pid the interval applies to whichever process reads it.
    if (pid != nullptr) {
        std::uint64_t owner = 0;
        if (!WholeNumber(pid, owner) || owner != static_cast<std::uint64_t>(self)) return 0;
    }
    return interval;
}

void TakeServiceEnvironment(std::uint64_t nowNs) {
    serviceNotify = ServiceNotify{};
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName != nullptr &&
        NotifySocketAddress(socketName, serviceNotify.address, serviceNotify.length)) {
        serviceNotify.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // The watchdog is set only with a socket to ping. Counting from now makes the first ping due
    // half an interval after the start.
    if (serviceNotify.fd >= 0) {
        const std::uint64_t usec =
            WatchdogUsec(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), getpid());
        serviceNotify.watchdogNs = usec * 1000;
        serviceNotify.pingNs = nowNs;
    }
    // Removed even when no socket came of them, and only after the last use of the getenv
    // pointers.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

// True means that the system took the whole datagram, not that the manager has read it.
bool NotifyService(std::string_view assignments) {
    if (serviceNotify.fd < 0) return false;
    const auto* address = reinterpret_cast<const sockaddr*>(&serviceNotify.address);
    // A manager that is gone or whose queue is full is not waited for: the datagram is lost.
    return sendto(serviceNotify.fd, assignments.data(), assignments.size(),
                  MSG_DONTWAIT | MSG_NOSIGNAL, address,
                  serviceNotify.length) == static_cast<ssize_t>(assignments.size());
}

void NotifyServiceReady(std::string_view status, std::uint64_t nowNs) {
    if (serviceNotify.fd < 0) return;
    NotifyService("READY=1\nSTATUS=" + std::string(status));
    serviceNotify.status = status;
    serviceNotify.statusNs = nowNs;
    serviceNotify.statusSent = true;
}

void NotifyServiceStatus(std::string_view status, std::uint64_t nowNs) {
    if (serviceNotify.fd < 0) return;
    // A change that is taken back within the second cancels the held text, so nothing is sent.
    if (serviceNotify.statusSent && status == serviceNotify.status) {
        serviceNotify.heldStatus.clear();
        return;
    }
    // The subtraction is unsigned, so every `nowNs` must come from one clock that never runs back.
    // A later change replaces the held one: sent at 5.0 s, changed at 5.3 and 5.6, only the last
    // goes out, from 6.0 s.
    if (serviceNotify.statusSent && nowNs - serviceNotify.statusNs < kStatusEveryNs) {
        serviceNotify.heldStatus = status;
        return;
    }
    SendStatus(status, nowNs);
}

void NotifyServiceStopping() { NotifyService("STOPPING=1"); }

int ServiceTurn(std::uint64_t nowNs, int timeoutMs) {
    if (serviceNotify.fd < 0) return timeoutMs;
    if (!serviceNotify.heldStatus.empty()) {
        const std::uint64_t dueNs = serviceNotify.statusNs + kStatusEveryNs;
        if (nowNs >= dueNs) {
            const std::string held = serviceNotify.heldStatus;
            SendStatus(held, nowNs);
        } else {
            timeoutMs = Sooner(timeoutMs, nowNs, dueNs);
        }
    }
    if (serviceNotify.watchdogNs != 0) {
        // Half the interval, as the protocol advises: a ping late by a busy turn is not a hang.
        const std::uint64_t half = serviceNotify.watchdogNs / 2;
        if (nowNs - serviceNotify.pingNs >= half) {
            NotifyService("WATCHDOG=1");
            serviceNotify.pingNs = nowNs;
        }
        // Counted from the ping just sent, if there was one: an interval of 30 s gives a wait of
        // at most 15001 ms.
        timeoutMs = Sooner(timeoutMs, nowNs, serviceNotify.pingNs + half);
    }
    return timeoutMs;
}

}  // namespace zarnek::sys
