// The wire trace: lines formatted in place into one fixed buffer that goes to the file at each
// exchange of bytes and each notice, so that an event costs no allocation and the file always
// holds what came before the wait the program is in.
#include "link/trace.h"

#include <array>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include "link/output.h"
#include "sys/clocks.h"
#include "sys/shown_text.h"

namespace zarnek::link::trace {

bool on = false;

namespace format {

namespace {

using sys::kHexDigits;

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
    // Every line has room for the 20 digits of the largest value.
    Line& Dec(std::uint64_t v) {
        p = std::to_chars(p, p + 20, v).ptr;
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
                        p = sys::PutHexEscape(p, b);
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

std::size_t Quoted(char* out, std::string_view text) {
    Line l{out, out};
    l.Quoted(text);
    return static_cast<std::size_t>(l.p - l.start);
}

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
// The complete lines held in the buffer; a signal handler writes out exactly these.
link::SharedBuffer held{buffer.data()};
link::OutputFile traceFile = link::kNoOutputFile;
std::uint64_t startNs = 0;
std::uint64_t drainedNs = 0;  // since Start, when the lines held were last written out
bool writeFailed = false;
std::string failure;

// Lines are held at most this long (as the next event comes) before they are written out, so
// that a run that is killed, which no handler sees, leaves all but its last moments.
constexpr std::uint64_t kHoldNs = 1'000'000'000;

void Drain() {
    if (traceFile == link::kNoOutputFile) return;
    drainedNs = Now();
    if (!link::DrainOutputBuffer(traceFile, held) && !writeFailed) {
        // Told once, at the end: the download itself goes on and keeps its own status.
        writeFailed = true;
        failure = link::LastOutputError();
    }
}

// Room for one more line of at most kMaxLine bytes.
char* Room() {
    if (kBufferSize - static_cast<std::size_t>(held.used) < format::kMaxLine) Drain();
    return buffer.data() + held.used;
}

void Commit(std::size_t length) {
    held.used = static_cast<std::sig_atomic_t>(held.used + length);
    if (Now() - drainedNs >= kHoldNs) Drain();
}

// Bytes on the wire are followed by a wait for the other end (a reply, or the rest of one),
// which may be as long as the run lasts when it hangs: they are written out at once.
void CommitAndWriteOut(std::size_t length) {
    held.used = static_cast<std::sig_atomic_t>(held.used + length);
    Drain();
}

void StopAtExit() { (void)Stop(); }

}  // namespace

bool Start(const char* path) {
    (void)Stop();
    const link::OutputFile file = link::OpenOutputFile(path, link::OutputMode::Replace);
    if (file == link::kNoOutputFile) return false;
    traceFile = file;
    held.used = 0;
    writeFailed = false;
    failure.clear();
    startNs = sys::MonotonicNs();
    drainedNs = 0;
    on = true;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(StopAtExit);
    }
    return true;
}

bool Stop(std::string* why) {
    if (traceFile == link::kNoOutputFile) return true;
    Drain();
    link::CloseOutputFile(traceFile);
    traceFile = link::kNoOutputFile;
    on = false;
    if (why != nullptr) *why = failure;
    return !writeFailed;
}

void WriteOutAtStop(int sig) {
    if (traceFile == link::kNoOutputFile) return;
    // The line being formatted when the signal came was not committed: this one takes its place.
    if (kBufferSize - static_cast<std::size_t>(held.used) >= format::kMaxLine) {
        std::array<char, 12> number{};
        const std::size_t n = static_cast<std::size_t>(
            std::to_chars(number.data(), number.data() + number.size(), sig).ptr - number.data());
        held.used = static_cast<std::sig_atomic_t>(
            held.used + format::Word(buffer.data() + held.used, Now(), "stop", "signal",
                                     std::string_view(number.data(), n)));
    }
    link::WriteOutAtStop(traceFile, held);
}

std::uint64_t Now() { return sys::MonotonicNs() - startNs; }

void PortOpened(int portNumber, std::string_view path, std::string_view why) {
    Commit(format::PortOpened(Room(), Now(), portNumber, path, why));
}

void Applied(const LineSettings& settings, bool modemLines, bool ok) {
    Commit(format::Applied(Room(), Now(), settings, modemLines, ok));
}

void TimeoutsSet(const LinkTimeouts& timeouts) {
    Commit(format::TimeoutsSet(Room(), Now(), timeouts));
}

void Sent(const std::uint8_t* bytes, std::size_t count, bool ok, std::uint64_t writeBeganNs) {
    CommitAndWriteOut(
        format::Bytes(Room(), writeBeganNs, true, bytes, count, ok, Now() - writeBeganNs));
}

void Received(const std::uint8_t* bytes, std::size_t count) {
    CommitAndWriteOut(format::Bytes(Room(), Now(), false, bytes, count, true, 0));
}

void Purged() { Commit(format::Word(Room(), Now(), "purge", {}, {})); }

void Gone(std::string_view why) {
    CommitAndWriteOut(format::Word(Room(), Now(), "gone", "why", why));
}

void PortClosed() { CommitAndWriteOut(format::Word(Room(), Now(), "close", {}, {})); }

void Notice(int kind, std::string_view style, std::string_view text) {
    // A notice waits for the user, who may read the trace meanwhile or end the program.
    CommitAndWriteOut(format::Notice(Room(), Now(), kind, style, text));
}

void Answer(std::string_view answer) {
    Commit(format::Word(Room(), Now(), "answer", "value", answer));
}

}  // namespace zarnek::link::trace
