// systemd's notify protocol, spoken by the command that follows the ports' runs: READY=1,
// STATUS=, STOPPING=1 and WATCHDOG=1, each a datagram to $NOTIFY_SOCKET. Without it, nothing.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnek::sys {

// The address that NOTIFY_SOCKET's `value` names: an absolute path, or after '@' an abstract
// name (a leading NUL). False for anything else (empty, relative, too long for an address).
bool NotifySocketAddress(std::string_view value, sockaddr_un& address, socklen_t& length);
// The watchdog's interval (µs) that WATCHDOG_USEC and WATCHDOG_PID (either may be null) give to
// process `self`: 0 when there is none, it is not a whole number above 0, or it is another
// process's.
std::uint64_t WatchdogUsec(const char* usec, const char* pid, pid_t self);

// The service manager as the command knows it: one instance, taken from the environment once.
struct ServiceNotify {
    int fd = -1;  // -1: nobody to tell
    sockaddr_un address{};
    socklen_t length = 0;
    std::uint64_t watchdogNs = 0;  // the interval; 0: no watchdog
    std::uint64_t pingNs = 0;      // the last WATCHDOG=1 (or the start)
    std::string status;            // the last STATUS= sent
    std::uint64_t statusNs = 0;    // and when
    bool statusSent = false;
    std::string heldStatus;  // a change within a second of the last one, sent once it is past
};
extern ServiceNotify serviceNotify;

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and takes them out of the environment, so
// that only this process speaks to the service manager, never a port's run it starts.
void TakeServiceEnvironment(std::uint64_t nowNs);
// Sends `assignments` ("READY=1\nSTATUS=...") as one datagram, never waiting; false when
// nothing went.
bool NotifyService(std::string_view assignments);
// READY=1 with the first STATUS=.
void NotifyServiceReady(std::string_view status, std::uint64_t nowNs);
// STATUS=`status` when it differs from the last sent, at most once a second: a change within
// the second is held, and ServiceTurn sends it once the second is past.
void NotifyServiceStatus(std::string_view status, std::uint64_t nowNs);
void NotifyServiceStopping();
// Each turn of the command's loop: WATCHDOG=1 once half the watchdog's interval has passed since
// the last, and a held status once its second is past. Returns the loop's wait `timeoutMs` (-1
// for none) shortened to when the next of these is due.
int ServiceTurn(std::uint64_t nowNs, int timeoutMs);

}  // namespace zarnek::sys
