// Output files, clocks and the standard streams on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/output.h"
#include "link/stop_signals_posix.h"

namespace zarnek::link {

namespace {

int lastError = 0;

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            lastError = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

OutputFile OpenOutputFile(const char* path, OutputMode mode) {
    // O_APPEND makes each write land at the end whoever else appends meanwhile, so that two
    // downloads logging to one file never overwrite each other's lines.
    const int flags = mode == OutputMode::Append ? O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC
                                                 : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // O_NONBLOCK: a FIFO at the path must not hang the open until a reader comes.
    const int fd = open(path, flags | O_NONBLOCK, 0644);
    if (fd < 0) {
        lastError = errno;
        return kNoOutputFile;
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

std::string LastOutputError() { return std::strerror(lastError); }

namespace {

sigset_t StopSignals() { return StopSignalSet(); }

}  // namespace

void HoldStopSignals(bool hold) {
    const sigset_t set = StopSignals();
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool DrainOutputBuffer(OutputFile file, const char* bytes, volatile std::sig_atomic_t& used) {
    const sigset_t block = StopSignals();
    sigset_t old{};
    sigprocmask(SIG_BLOCK, &block, &old);
    const bool ok = used == 0 || WriteOutputFile(file, bytes, static_cast<std::size_t>(used));
    used = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return ok;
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

}  // namespace

bool SameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0 || SameInode(a, b)) return true;
    // A file that does not exist yet is the other one when it would be made in the same
    // directory under the same name.
    struct stat st {};
    if (stat(a, &st) == 0 && stat(b, &st) == 0) return false;
    const std::string pa(a);
    const std::string pb(b);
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

void WriteStream(Stream stream, std::string_view text) {
    // A caller that closed the stream loses the text, nothing else: SIGPIPE is ignored.
    (void)WriteAll(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text.data(), text.size());
}

}  // namespace zarnek::link
