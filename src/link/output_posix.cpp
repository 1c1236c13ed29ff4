// Output files on POSIX: the trace and the run log, refused where a write could wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "link/output.h"
#include "sys/error_text.h"
#include "sys/tty_devices_posix.h"
#include "sys/whole_write_posix.h"

namespace zarnek::link {

namespace {

int lastError = 0;
// Set instead of lastError when the open is refused for what the file is.
const char* lastRefusal = nullptr;

bool WriteAll(int fd, const char* p, std::size_t n) {
    if (sys::WriteWhole(fd, p, n)) return true;
    lastError = errno;
    lastRefusal = nullptr;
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
    if (S_ISCHR(st.st_mode) && sys::IsTtyDevice(st.st_rdev)) {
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

// O_APPEND: each write lands at the end whole, whoever else appends meanwhile.
bool AppendOutputLine(OutputFile file, const char* bytes, std::size_t count) {
    return WriteOutputFile(file, bytes, count);
}

bool OutputFileMoved(const char* path, OutputFile file) {
    struct stat held {};
    if (file == kNoOutputFile || fstat(static_cast<int>(file), &held) != 0) return false;
    if (!S_ISREG(held.st_mode)) return false;
    struct stat named {};
    if (stat(path, &named) != 0) return errno == ENOENT || errno == ENOTDIR;
    return named.st_dev != held.st_dev || named.st_ino != held.st_ino;
}

OutputFile ReopenOutputFileAtStop(const char* path) {
    // Never a FIFO's wait nor a terminal taken: what opened is kept only if it is a plain file.
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return kNoOutputFile;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kNoOutputFile;
    }
    return fd;
}

void CloseOutputFile(OutputFile file) {
    if (file != kNoOutputFile) close(static_cast<int>(file));
}

std::string LastOutputError() {
    return lastRefusal != nullptr ? lastRefusal
                                  : sys::ErrorText(static_cast<unsigned long>(lastError));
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
    (void)sys::WriteWhole(fd, bytes, count);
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

}  // namespace zarnek::link
