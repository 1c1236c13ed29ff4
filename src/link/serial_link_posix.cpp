// The serial link on POSIX: termios in raw 8N1, exclusive use, reads that never wait, writes
// bounded like the Win32 write time-outs.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "link/receive_hold.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "settings/config_dir_posix.h"
#include "settings/rate_table.h"
#include "sys/clocks.h"
#include "sys/tty_devices_posix.h"

namespace zarnek::link {

namespace {

int portFd = -1;
const char* goneReason = nullptr;
// The driver's flags as the port had them at open (TIOCGSERIAL), put back at close; false when
// the driver has no such settings (a pty, a USB adapter whose driver does not report them).
bool serialFlagsFound = false;
int serialFlagsAtOpen = 0;
// A pty has no transmitter: what its slave writes is in the master's input at once, and
// TIOCOUTQ on it always reads 0. Waiting for its output to drain is a system call per frame
// that can never find anything.
bool portIsPty = false;
// What one read took from the port beyond what its caller asked for: a reply comes in one
// piece, and one read() takes all of it where reads of the exchange's size would take two.
ReceiveHold held;
// POSIX ports have no time-outs of their own; the link keeps them as the port would.
LinkTimeouts portTimeouts;
// The name the port was opened by, to tell whether it still leads to the open device.
std::string portPath;

// termios names each rate by its own constant, not by its number: the one place where a row of
// the rate table needs its line on this platform.
struct RateCode {
    std::uint32_t rate;
    speed_t code;
};
constexpr std::array<RateCode, settings::kRateRows> kSpeedCodes{{
    {115200, B115200},
    {57600, B57600},
    {38400, B38400},
    {19200, B19200},
    {9600, B9600},
}};
static_assert(
    [] {
        for (const auto& row : settings::kRateTable) {
            if (std::none_of(kSpeedCodes.begin(), kSpeedCodes.end(),
                             [&](const RateCode& c) { return c.rate == row.bitsPerSecond; })) {
                return false;
            }
        }
        return true;
    }(),
    "every rate of the rate table has its termios speed");

// COM port n is the entry comN of the settings directory when there is one (a symlink to a
// device, as Wine's dosdevices are), else the n-th on-board UART.
std::string PortDevicePath(int portNumber) {
    std::string mapped = settings::ConfigDirectory() + "/com" + std::to_string(portNumber);
    struct stat st {};
    if (lstat(mapped.c_str(), &st) == 0) return mapped;
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

// Raw bytes both ways: no echo, no line editing, no CR/LF translation, no XON/XOFF, no
// hardware handshake, no wait for carrier.
void MakeRaw(termios& t) {
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Sets DTR and RTS; false when the port has no such lines. Lines that go the same way go in one
// request, so that lowering or raising both never passes through a state with one of them
// changed (an apply that holds both off after the open's raise would otherwise show DTR off
// with RTS still on for a moment).
bool SetModemLines(bool dtr, bool rts) {
    // A pty has no modem lines and refuses both requests; the lines then simply are not there.
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    const bool raised = raise == 0 || ioctl(portFd, TIOCMBIS, &raise) == 0;
    const bool lowered = lower == 0 || ioctl(portFd, TIOCMBIC, &lower) == 0;
    return raised && lowered;
}

std::uint32_t WriteDeadlineMs(std::size_t count) {
    return portTimeouts.WriteTotalTimeoutMultiplier * static_cast<std::uint32_t>(count) +
           portTimeouts.WriteTotalTimeoutConstant;
}

void MarkGone(const char* why) {
    if (goneReason == nullptr) goneReason = why;
}

bool IsPtySlave(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && sys::IsPtySlave(st.st_rdev);
}

// EIO and ENXIO are what a tty reports once its device has gone: an unplugged USB adapter,
// the other side of a pty closed.
void NoteError(int error) {
    if (error == EIO) MarkGone("EIO");
    if (error == ENXIO) MarkGone("ENXIO");
}

// Waits for `events` on the port for at most `ms` (negative: no limit); EINTR is retried with
// the time that is left.
int PollPort(short events, int ms, short* revents) {
    const std::uint32_t start = sys::TickCount();
    for (;;) {
        pollfd p{portFd, events, 0};
        int left = ms;
        if (ms >= 0) {
            const std::uint32_t spent = sys::TickCount() - start;
            left = spent >= static_cast<std::uint32_t>(ms) ? 0 : ms - static_cast<int>(spent);
        }
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        *revents = r > 0 ? p.revents : 0;
        return r;
    }
}

// A port that nobody has opened since boot has the kernel's line settings: canonical input with
// echo. Until they are replaced, whatever the terminal sends is echoed back to it, so raw comes
// first, and then both queues are emptied of what the old settings received and echoed. The
// line keeps its rate until the first apply.
void MakeRawAtOnce(int fd, termios& t) {
    MakeRaw(t);
    (void)tcsetattr(fd, TCSANOW, &t);
    while (tcflush(fd, TCIOFLUSH) != 0 && errno == EINTR) {
    }
}

// A UART's driver hands received bytes on in batches unless asked for low latency, and an FTDI
// adapter holds a short packet for its latency timer (16 ms unless set) before the host sees it:
// for a protocol that waits for a 4-byte reply after every record, that is most of the time per
// record. ftdi_sio sets the timer to 1 ms for a port in low-latency mode, which any user may ask
// for. A driver that has no such settings or refuses them leaves the port as it is.
void SetLowLatency(int fd) {
    serial_struct ss{};
    serialFlagsFound = ioctl(fd, TIOCGSERIAL, &ss) == 0;
    if (!serialFlagsFound) return;
    serialFlagsAtOpen = ss.flags;
    if ((ss.flags & ASYNC_LOW_LATENCY) != 0) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
}

// Puts back the low-latency flag found at open; ioctl only, for the signal handler too.
void RestoreLowLatency(int fd) {
    if (!serialFlagsFound) return;
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    if ((ss.flags & ASYNC_LOW_LATENCY) == (serialFlagsAtOpen & ASYNC_LOW_LATENCY)) return;
    ss.flags = (ss.flags & ~ASYNC_LOW_LATENCY) | (serialFlagsAtOpen & ASYNC_LOW_LATENCY);
    (void)ioctl(fd, TIOCSSERIAL, &ss);
}

}  // namespace

namespace port {

bool Open(int portNumber, std::string& path, std::string& why) {
    path = PortDevicePath(portNumber);
    // The user's own terminal and /dev/ptmx are refused before they are opened: neither reaches
    // a terminal on a line, and the user's terminal would be left raw.
    struct stat st {};
    const char* ownTerminal = stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)
                                  ? sys::NotAPortTerminal(st.st_rdev)
                                  : nullptr;
    if (ownTerminal != nullptr) {
        why = ownTerminal;
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    termios t{};
    const char* refused = nullptr;
    pid_t session = 0;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        refused = "not a serial port";
    } else if (ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) {
        // Where /proc could not tell: the tty is this session's controlling terminal. Refused
        // before exclusive mode or raw settings reach it.
        refused = "the controlling terminal of this program, not a serial port";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        // Another program holding the port, by lock or by exclusive mode, makes it busy.
        refused = "held by another program";
    }
    if (refused != nullptr) {
        close(fd);
        why = refused;
        return false;
    }
    MakeRawAtOnce(fd, t);
    portFd = fd;
    portPath = path;
    portTimeouts = LinkTimeouts{};
    goneReason = nullptr;
    portIsPty = IsPtySlave(fd);
    held.Clear();
    SetLowLatency(fd);
    return true;
}

// When `modemLines` is given, it tells whether the port took both DTR and RTS.
bool Apply(bool* modemLines) {
    if (modemLines != nullptr) *modemLines = false;
    if (portFd < 0) return false;
    speed_t speed = B0;
    for (const auto& s : kSpeedCodes) {
        if (s.rate == lineSettings.BaudRate) speed = s.code;
    }
    if (speed == B0 || lineSettings.ByteSize < 5 || lineSettings.ByteSize > 8) return false;
    termios t{};
    if (tcgetattr(portFd, &t) != 0) return false;
    MakeRaw(t);
    constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= kSizes[lineSettings.ByteSize - 5u];
    switch (lineSettings.Parity) {
        case kNoParity:
            break;
        case 1:
            t.c_cflag |= PARENB | PARODD;
            break;  // ODDPARITY
        case 2:
            t.c_cflag |= PARENB;
            break;  // EVENPARITY
        default:
            return false;
    }
    if (lineSettings.StopBits == 2) t.c_cflag |= CSTOPB;  // TWOSTOPBITS
    if (lineSettings.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
    if (lineSettings.fOutX) t.c_iflag |= IXON;
    if (lineSettings.fInX) t.c_iflag |= IXOFF;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // TCSANOW: bytes already received stay in the queue.
    if (tcsetattr(portFd, TCSANOW, &t) != 0) return false;
    termios check{};
    if (tcgetattr(portFd, &check) != 0 || cfgetospeed(&check) != speed) return false;
    const bool lines = SetModemLines(lineSettings.fDtrControl != kDtrControlDisable,
                                     lineSettings.fRtsControl != kRtsControlDisable);
    if (modemLines != nullptr) *modemLines = lines;
    return true;
}

LinkTimeouts GetTimeouts() { return portTimeouts; }

void SetTimeouts(const LinkTimeouts& timeouts) { portTimeouts = timeouts; }

bool Write(const std::uint8_t* bytes, std::size_t count) {
    if (portFd < 0) return false;
    // Both write totals at 0 mean no limit, as on Win32.
    const bool bounded = portTimeouts.WriteTotalTimeoutMultiplier != 0 ||
                         portTimeouts.WriteTotalTimeoutConstant != 0;
    const std::uint32_t limit = WriteDeadlineMs(count);
    const std::uint32_t start = sys::TickCount();
    auto left = [&]() -> int {
        if (!bounded) return -1;
        const std::uint32_t spent = sys::TickCount() - start;
        return spent >= limit ? 0 : static_cast<int>(limit - spent);
    };
    std::size_t done = 0;
    while (done < count) {
        const ssize_t w = write(portFd, bytes + done, count - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) {
            NoteError(errno);
            return false;
        }
        const int ms = left();
        if (ms == 0) return false;
        short revents = 0;
        if (PollPort(POLLOUT, ms, &revents) <= 0) return false;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            MarkGone("hang-up");
            return false;
        }
    }
    // The reply's time limit counts from the moment the frame has left, as with a Win32 write.
    if (portIsPty) return true;
    for (;;) {
        int queued = 0;
        if (ioctl(portFd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (left() == 0) return true;
        // Sleep about as long as the queued bytes need on the wire (10 bit times each), so the
        // end of the frame is seen without polling the queue in a tight loop.
        const std::uint32_t rate = lineSettings.BaudRate != 0 ? lineSettings.BaudRate : 9600;
        const long us = std::clamp(static_cast<long>(queued) * 10'000'000L / rate, 100L, 20'000L);
        timespec ts{0, us * 1000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

std::size_t Read(std::uint8_t* buffer, std::size_t max) {
    if (portFd < 0 || max == 0) return 0;
    if (held.Empty()) {
        for (;;) {
            const ssize_t r = read(portFd, held.Tail(), held.Room());
            if (r > 0) {
                held.count = static_cast<std::size_t>(r);
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) NoteError(errno);
            return 0;
        }
    }
    // What is held was all there at the moment of the read: handing it out in the caller's
    // sizes is what reads of those sizes at that moment would have taken.
    return held.TakeOut(buffer, max);
}

void Wait(std::uint32_t boundMs) {
    if (portFd < 0 || !held.Empty()) return;
    short revents = 0;
    const std::uint32_t start = sys::TickCount();
    const int bound = static_cast<int>(boundMs);
    if (PollPort(POLLIN, bound, &revents) <= 0) return;
    // A hung-up tty polls readable, reads 0 bytes and does so at once every time: it is gone,
    // and waiting on it would turn into a busy loop.
    if (revents & (POLLHUP | POLLERR)) {
        MarkGone("hang-up");
    } else if (!(revents & POLLIN)) {
        const std::uint32_t spent = sys::TickCount() - start;
        if (spent < boundMs) sys::SleepMs(boundMs - spent);
    }
}

bool Purge() {
    held.Clear();
    if (portFd < 0) return false;
    while (tcflush(portFd, TCIFLUSH) != 0 && errno == EINTR) {
    }
    return true;
}

const char* GoneReason() { return goneReason; }

// The device node that the name leads to now against the one open: a link moved to another tty
// leads to another node (another device number, or a node made anew). A name that leads nowhere
// no longer leads to the open device either.
bool NameLeadsToOpen() {
    if (portFd < 0) return true;
    struct stat named {};
    struct stat open {};
    if (fstat(portFd, &open) != 0) return true;
    if (stat(portPath.c_str(), &named) != 0) return false;
    return named.st_rdev == open.st_rdev && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool Close() {
    if (portFd < 0) return false;
    // Exclusive mode belongs to the tty, not to this descriptor: a pty whose other side stays
    // open would refuse every later open. The line stays raw, as the run set it.
    (void)ioctl(portFd, TIOCNXCL);
    RestoreLowLatency(portFd);
    close(portFd);
    portFd = -1;
    held.Clear();
    return true;
}

void ReleaseAtStop() {
    const int fd = portFd;
    if (fd < 0) return;
    portFd = -1;
    // ioctl and close only: this runs in a signal handler. Closing the descriptor releases the
    // flock; exclusive mode stays with the tty unless it is given up here. The line settings are
    // left raw, as after a normal end: the kernel's own, which a port not opened since boot had
    // at open, would echo to the terminal whatever it sends to the next program.
    (void)ioctl(fd, TIOCNXCL);
    RestoreLowLatency(fd);
    close(fd);
}

}  // namespace port

}  // namespace zarnek::link
