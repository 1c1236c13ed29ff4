// The wire trace on POSIX: lines formatted in place into one fixed buffer that goes to the file
// when it fills, so that an event costs no allocation and, mostly, no system call.
#include "link/trace_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zarnek::link::trace {

bool on = false;

namespace format {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The cursor over one line being formatted.
struct Line {
    char* start;
    char* p;

    Line& Put(std::string_view s) {
        for (const char c : s) *p++ = c;
        return *this;
    }
    Line& Put(char c) {
        *p++ = c;
        return *this;
    }
    Line& Dec(std::uint64_t v) {
        std::array<char, 20> digits{};
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) *p++ = digits[--n];
        return *this;
    }
    // Milliseconds with three decimals.
    Line& Ms(std::uint64_t ns) {
        const std::uint64_t us = ns / 1000;
        Dec(us / 1000).Put('.');
        const auto frac = static_cast<unsigned>(us % 1000);
        return Put(static_cast<char>('0' + frac / 100))
            .Put(static_cast<char>('0' + frac / 10 % 10))
            .Put(static_cast<char>('0' + frac % 10));
    }
    // The time column, right-aligned in 10 characters so that the events line up.
    Line& Time(std::uint64_t ns) {
        std::array<char, 32> field{};
        Line f{field.data(), field.data()};
        f.Ms(ns);
        const auto len = static_cast<std::size_t>(f.p - f.start);
        for (std::size_t i = len; i < 10; ++i) *p++ = ' ';
        return Put(std::string_view(field.data(), len)).Put(' ');
    }
    Line& Hex(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) *p++ = ' ';
            *p++ = kHexDigits[bytes[i] >> 4];
            *p++ = kHexDigits[bytes[i] & 0x0F];
        }
        return *this;
    }
    // Between double quotes: printable ASCII as it is, the rest as C escapes.
    Line& Quoted(const char* bytes, std::size_t count) {
        *p++ = '"';
        for (std::size_t i = 0; i < count; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            switch (b) {
                case '\r':
                    Put("\\r");
                    break;
                case '\n':
                    Put("\\n");
                    break;
                case '\t':
                    Put("\\t");
                    break;
                case '"':
                    Put("\\\"");
                    break;
                case '\\':
                    Put("\\\\");
                    break;
                default:
                    if (b >= 0x20 && b < 0x7F) {
                        *p++ = static_cast<char>(b);
                    } else {
                        Put("\\x").Put(kHexDigits[b >> 4]).Put(kHexDigits[b & 0x0F]);
                    }
            }
        }
        *p++ = '"';
        return *this;
    }
    Line& Quoted(std::string_view s) { return Quoted(s.data(), s.size()); }
    Line& OnOff(std::string_view key, bool v) { return Put(key).Put(v ? "on" : "off"); }
    std::size_t End() {
        *p++ = '\n';
        return static_cast<std::size_t>(p - start);
    }
};

// Notice texts, paths and reasons are short; a longer one is cut so that the line still fits in
// kMaxLine even when every byte needs a four-character escape.
std::string_view Bounded(std::string_view s, std::size_t max) { return s.substr(0, max); }

}  // namespace

std::size_t PortOpened(char* out, std::uint64_t ns, int portNumber, std::string_view path,
                       std::string_view why) {
    Line l{out, out};
    l.Time(ns).Put("open port=").Dec(static_cast<std::uint64_t>(portNumber));
    l.Put(" path=").Quoted(Bounded(path, 256));
    if (why.empty()) return l.Put(" ok=yes").End();
    return l.Put(" ok=no why=").Quoted(Bounded(why, 128)).End();
}

std::size_t Applied(char* out, std::uint64_t ns, const LineSettings& s, bool modemLines, bool ok) {
    Line l{out, out};
    l.Time(ns).Put("apply rate=").Dec(s.BaudRate).Put(" data=").Dec(s.ByteSize);
    constexpr std::array<std::string_view, 5> kParity{"none", "odd", "even", "mark", "space"};
    l.Put(" parity=");
    if (s.Parity < kParity.size()) {
        l.Put(kParity[s.Parity]);
    } else {
        l.Dec(s.Parity);
    }
    constexpr std::array<std::string_view, 3> kStop{"1", "1.5", "2"};
    l.Put(" stop=");
    if (s.StopBits < kStop.size()) {
        l.Put(kStop[s.StopBits]);
    } else {
        l.Dec(s.StopBits);
    }
    l.OnOff(" dtr=", s.fDtrControl != kDtrControlDisable);
    l.OnOff(" rts=", s.fRtsControl != kRtsControlDisable);
    l.OnOff(" cts-flow=", s.fOutxCtsFlow != 0);
    l.OnOff(" xon-xoff=", s.fOutX != 0 || s.fInX != 0);
    // A pty, and some adapters, have no modem lines: DTR and RTS then do not reach anything.
    l.Put(" modem-lines=").Put(modemLines ? "yes" : "no");
    return l.Put(" ok=").Put(ok ? "yes" : "no").End();
}

std::size_t TimeoutsSet(char* out, std::uint64_t ns, const LinkTimeouts& t) {
    Line l{out, out};
    l.Time(ns).Put("timeouts interval=");
    if (t.ReadIntervalTimeout == kMaxDword) {
        l.Put("max");
    } else {
        l.Dec(t.ReadIntervalTimeout);
    }
    l.Put(" read-mult=").Dec(t.ReadTotalTimeoutMultiplier);
    l.Put(" read-const=").Dec(t.ReadTotalTimeoutConstant);
    l.Put(" write-mult=").Dec(t.WriteTotalTimeoutMultiplier);
    l.Put(" write-const=").Dec(t.WriteTotalTimeoutConstant);
    return l.End();
}

std::size_t Bytes(char* out, std::uint64_t ns, bool tx, const std::uint8_t* bytes,
                  std::size_t count, bool ok, std::uint64_t tookNs) {
    // The record buffer holds 256 bytes: a longer block is shown up to there and marked.
    const std::size_t shown = count < 256 ? count : 256;
    Line l{out, out};
    l.Time(ns).Put(tx ? "tx len=" : "rx len=").Dec(count).Put(" hex=").Hex(bytes, shown);
    l.Put(shown < count ? " ... text=" : " text=");
    l.Quoted(reinterpret_cast<const char*>(bytes), shown);
    if (tx) l.Put(" ok=").Put(ok ? "yes" : "no").Put(" took=").Ms(tookNs);
    return l.End();
}

std::size_t Word(char* out, std::uint64_t ns, std::string_view event, std::string_view key,
                 std::string_view value) {
    Line l{out, out};
    l.Time(ns).Put(event);
    if (!key.empty()) l.Put(' ').Put(key).Put('=').Put(Bounded(value, 128));
    return l.End();
}

std::size_t Notice(char* out, std::uint64_t ns, int kind, std::string_view style,
                   std::string_view text) {
    Line l{out, out};
    l.Time(ns).Put("notice kind=");
    if (kind < 0) l.Put('-');
    l.Dec(static_cast<std::uint64_t>(kind < 0 ? -static_cast<std::int64_t>(kind) : kind));
    return l.Put(" style=").Put(style).Put(" text=").Quoted(Bounded(text, 512)).End();
}

}  // namespace format

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
std::array<char, kBufferSize> buffer;
// Complete lines held in the buffer; a signal handler writes out exactly these.
volatile std::sig_atomic_t used = 0;
int traceFd = -1;
std::uint64_t startNs = 0;

constexpr std::array<int, 3> kFlushSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kFlushSignals.size()> savedActions{};

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// Async-signal-safe: only write(2).
void WriteOut(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Writes out the buffer with the flushing signals held back, so that a handler never writes
// the same lines a second time.
void Drain() {
    if (traceFd < 0 || used == 0) return;
    sigset_t block{};
    sigset_t old{};
    sigemptyset(&block);
    for (const int sig : kFlushSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    WriteOut(traceFd, buffer.data(), static_cast<std::size_t>(used));
    used = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Room for one more line of at most kMaxLine bytes.
char* Room() {
    if (kBufferSize - static_cast<std::size_t>(used) < format::kMaxLine) Drain();
    return buffer.data() + used;
}

void Commit(std::size_t length) { used = static_cast<std::sig_atomic_t>(used + length); }

void OnFlushSignal(int sig) {
    const int saved = errno;
    if (traceFd >= 0) WriteOut(traceFd, buffer.data(), static_cast<std::size_t>(used));
    used = 0;
    // Then whatever was there before: the default ends the program by this signal.
    for (std::size_t i = 0; i < kFlushSignals.size(); ++i) {
        if (kFlushSignals[i] == sig) sigaction(sig, &savedActions[i], nullptr);
    }
    errno = saved;
    raise(sig);
}

}  // namespace

bool Start(const char* path) {
    Stop();
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    traceFd = fd;
    used = 0;
    startNs = MonotonicNs();
    on = true;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(Stop);
    }
    struct sigaction sa {};
    sa.sa_handler = OnFlushSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kFlushSignals.size(); ++i) {
        sigaction(kFlushSignals[i], &sa, &savedActions[i]);
    }
    return true;
}

void Stop() {
    if (traceFd < 0) return;
    Drain();
    for (std::size_t i = 0; i < kFlushSignals.size(); ++i) {
        sigaction(kFlushSignals[i], &savedActions[i], nullptr);
    }
    close(traceFd);
    traceFd = -1;
    on = false;
}

std::uint64_t Now() { return MonotonicNs() - startNs; }

void PortOpened(int portNumber, std::string_view path, std::string_view why) {
    Commit(format::PortOpened(Room(), Now(), portNumber, path, why));
}

void Applied(const LineSettings& settings, bool modemLines, bool ok) {
    Commit(format::Applied(Room(), Now(), settings, modemLines, ok));
}

void TimeoutsSet(const LinkTimeouts& timeouts) {
    Commit(format::TimeoutsSet(Room(), Now(), timeouts));
}

void Sent(const std::uint8_t* bytes, std::size_t count, bool ok, std::uint64_t startNs) {
    Commit(format::Bytes(Room(), startNs, true, bytes, count, ok, Now() - startNs));
}

void Received(const std::uint8_t* bytes, std::size_t count) {
    Commit(format::Bytes(Room(), Now(), false, bytes, count, true, 0));
}

void Purged() { Commit(format::Word(Room(), Now(), "purge", {}, {})); }

void Gone(std::string_view why) { Commit(format::Word(Room(), Now(), "gone", "why", why)); }

void PortClosed() {
    Commit(format::Word(Room(), Now(), "close", {}, {}));
    Drain();
}

void Notice(int kind, std::string_view style, std::string_view text) {
    Commit(format::Notice(Room(), Now(), kind, style, text));
    // A notice waits for the user, who may read the trace meanwhile or end the program.
    Drain();
}

void Answer(std::string_view answer) {
    Commit(format::Word(Room(), Now(), "answer", "value", answer));
}

}  // namespace zarnek::link::trace
