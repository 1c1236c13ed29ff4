// Output files, clocks and the standard streams on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/output.h"
#include "link/stop_signals_posix.h"

namespace zarnek::link {

namespace {

int lastError = 0;
// Set instead of lastError when the open is refused for what the file is.
const char* lastRefusal = nullptr;

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            lastError = w < 0 ? errno : EIO;
            lastRefusal = nullptr;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Decided from the device numbers alone, so that nothing is opened (opening a serial port
// raises its modem lines): a kernel tty driver registers its devices in sysfs under class/tty;
// pseudo-terminal slaves (Unix98 majors 136 to 143) are not registered there; without sysfs,
// the majors of the serial drivers decide.
bool IsTtyDevice(dev_t device) {
    const unsigned int maj = major(device);
    if (maj >= 136 && maj <= 143) return true;
    char entry[64];
    std::snprintf(entry, sizeof entry, "/sys/dev/char/%u:%u/subsystem", maj, minor(device));
    char target[256];
    const ssize_t n = readlink(entry, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char* last = std::strrchr(target, '/');
        return std::strcmp(last != nullptr ? last + 1 : target, "tty") == 0;
    }
    // 4: ttyS, 5: tty and console, 166: ttyACM, 188: ttyUSB, 204: low-density serial ports.
    for (const unsigned int tty : {3u, 4u, 5u, 166u, 188u, 204u}) {
        if (maj == tty) return true;
    }
    return false;
}

// The caller's own standard output and error, by the names that reach them: text there is
// what the caller asked for, whatever kind of file it is.
bool NamesCallerStream(const char* path) {
    for (const char* name : {"/dev/stdout", "/dev/stderr", "/dev/fd/1", "/dev/fd/2",
                             "/proc/self/fd/1", "/proc/self/fd/2"}) {
        if (std::strcmp(path, name) == 0) return true;
    }
    return false;
}

// Why a file of this kind takes no trace or log, or null. A FIFO or a socket waits for its
// reader, and a stop signal would wait with it; a serial port or a terminal (the port of this
// run among them) would carry the lines to a device.
const char* RefusalOf(const struct stat& st, const char* path) {
    // A pipe the caller reads is what the caller asked for; a stop never waits for it, since no
    // signal is held across a write.
    if (NamesCallerStream(path)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    if (S_ISBLK(st.st_mode)) return "a block device, not a file";
    if (S_ISCHR(st.st_mode) && IsTtyDevice(st.st_rdev)) {
        return "a serial port or terminal, not a file";
    }
    return nullptr;
}

OutputFile Refuse(const char* why) {
    lastRefusal = why;
    return kNoOutputFile;
}

}  // namespace

OutputFile OpenOutputFile(const char* path, OutputMode mode) {
    // What the name leads to is asked first, so that a device or a FIFO is never opened.
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (const char* why = RefusalOf(st, path)) return Refuse(why);
    }
    // O_APPEND makes each write land at the end whoever else appends meanwhile, so that two
    // downloads logging to one file never overwrite each other's lines.
    const int flags = mode == OutputMode::Append ? O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC
                                                 : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // O_NONBLOCK: a FIFO put at the path meanwhile must not hang the open until a reader comes;
    // O_NOCTTY: nor may a terminal become the program's own.
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        lastError = errno;
        lastRefusal = nullptr;
        return kNoOutputFile;
    }
    // What was opened may not be what was asked about a moment before.
    if (fstat(fd, &st) != 0 || RefusalOf(st, path) != nullptr) {
        const char* why = RefusalOf(st, path);
        close(fd);
        return Refuse(why != nullptr ? why : "not a file");
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool WriteOutputFile(OutputFile file, const char* bytes, std::size_t count) {
    if (file == kNoOutputFile) return false;
    return WriteAll(static_cast<int>(file), bytes, count);
}

void CloseOutputFile(OutputFile file) {
    if (file != kNoOutputFile) close(static_cast<int>(file));
}

std::string LastOutputError() {
    return lastRefusal != nullptr ? lastRefusal : std::strerror(lastError);
}

void HoldStopSignals(bool hold) {
    const sigset_t set = StopSignalSet();
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool DrainOutputBuffer(OutputFile file, SharedBuffer& buffer) {
    const std::sig_atomic_t count = buffer.used;
    if (count == 0) return true;
    const off_t at = lseek(static_cast<int>(file), 0, SEEK_CUR);
    buffer.offset = at;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    buffer.writing = count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool ok = WriteOutputFile(file, buffer.bytes, static_cast<std::size_t>(count));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // In this order: a handler that comes between the two finds nothing left to write.
    buffer.used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    buffer.writing = 0;
    return ok;
}

void WriteOutputFileAtStop(OutputFile file, const char* bytes, std::size_t count) {
    if (file == kNoOutputFile) return;
    const int fd = static_cast<int>(file);
    // The open file description is this program's own (opened by name), so its flag changes
    // nothing for anyone else; on a disk file it changes nothing at all.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    while (count > 0) {
        const ssize_t w = write(fd, bytes, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        bytes += w;
        count -= static_cast<std::size_t>(w);
    }
}

void WriteOutAtStop(OutputFile file, SharedBuffer& buffer) {
    const std::size_t used = static_cast<std::size_t>(buffer.used);
    std::size_t from = 0;
    if (buffer.writing != 0) {
        // The program was writing the first `writing` bytes: the file's position says how far
        // it came. Without one (a pipe), they are taken as written.
        const auto writing = static_cast<std::size_t>(buffer.writing);
        const std::int64_t began = buffer.offset;
        const off_t now = began >= 0 ? lseek(static_cast<int>(file), 0, SEEK_CUR) : -1;
        from = writing;
        if (now >= began && began >= 0 && static_cast<std::size_t>(now - began) < writing) {
            from = static_cast<std::size_t>(now - began);
        }
    }
    if (from < used) WriteOutputFileAtStop(file, buffer.bytes + from, used - from);
    buffer.used = 0;
}

namespace {

bool SameInode(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory part of a path ("." for none) and its last name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file that opening `path` would create: a link that leads nowhere yet is followed to the
// name it would make (a relative target counts from the link's directory).
std::string WouldCreate(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::array<char, 4096> target{};
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return path;
        const std::string to(target.data(), static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : DirectoryOf(path) + "/" + to;
    }
    return path;
}

}  // namespace

bool SameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0 || SameInode(a, b)) return true;
    // A file that does not exist yet is the other one when it would be made in the same
    // directory under the same name.
    struct stat st {};
    const bool hasA = stat(a, &st) == 0;
    const bool hasB = stat(b, &st) == 0;
    if (hasA && hasB) return false;
    const std::string pa = hasA ? std::string(a) : WouldCreate(a);
    const std::string pb = hasB ? std::string(b) : WouldCreate(b);
    if (pa == pb) return true;
    return !NameOf(pa).empty() && NameOf(pa) == NameOf(pb) &&
           SameInode(DirectoryOf(pa).c_str(), DirectoryOf(pb).c_str());
}

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

long lastOffsetSeconds = 0;

// Two digits, or four, at `p`.
char* Digits(char* p, long v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

}  // namespace

void LocalTimeStampAtSignal(char* out) {
    // The civil date of a day count since 1970-01-01 (proleptic Gregorian), in integers only.
    const long long local = static_cast<long long>(time(nullptr)) + lastOffsetSeconds;
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long secs = static_cast<long>(local - days * 86400);
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = static_cast<long>(days - era * 146097);
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = static_cast<long>(yoe + era * 400) + (month <= 2 ? 1 : 0);
    char* p = Digits(out, year, 4);
    *p++ = '-';
    p = Digits(p, month, 2);
    *p++ = '-';
    p = Digits(p, day, 2);
    *p++ = 'T';
    p = Digits(p, secs / 3600, 2);
    *p++ = ':';
    p = Digits(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = Digits(p, secs % 60, 2);
    const long offset = lastOffsetSeconds / 60;
    *p++ = offset < 0 ? '-' : '+';
    const long magnitude = offset < 0 ? -offset : offset;
    p = Digits(p, magnitude / 60, 2);
    *p++ = ':';
    p = Digits(p, magnitude % 60, 2);
    *p = '\0';
}

void NoteLocalTimeOffset() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    lastOffsetSeconds = local.tm_gmtoff;
}

void LocalTimeStamp(char* out) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    lastOffsetSeconds = local.tm_gmtoff;
    // %z gives +0100; ISO 8601 writes the offset of an extended time as +01:00.
    char zone[8] = "+0000";
    strftime(zone, sizeof zone, "%z", &local);
    const std::size_t n = strftime(out, 26, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(out + n, 32 - n, "%.3s:%.2s", zone, zone + 3);
}

bool StreamAvailable(Stream stream) {
    return fcntl(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, F_GETFD) != -1;
}

bool WriteStream(Stream stream, std::string_view text) {
    // A caller that closed the stream loses the text, nothing else: SIGPIPE is ignored.
    return WriteAll(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text.data(),
                    text.size());
}

std::string ShownText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a code point past the C1 controls is shown as it is; any
        // other byte is escaped on its own.
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07u;
        }
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            whole = (c & 0xC0u) == 0x80u;
            cp = cp << 6 | (c & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
        if (whole && cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        ++i;
    }
    return out;
}

}  // namespace zarnek::link
