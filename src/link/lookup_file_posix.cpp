// The lookup file on POSIX: an existing regular file, held with a shared lock for as long as it
// is open, and watched for changes behind the program's back.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "link/lookup_check.h"
#include "link/lookup_file.h"

namespace zarnek::link {

namespace {

int lookupFd = -1;
// Where the next read starts: reads take it with pread, so that the ports' runs of one command,
// which share its open file, never move each other's position.
off_t lookupOffset = 0;
// The name as opened (empty for the held file of a port's run, which has none to follow), to see
// later whether it still leads to the open file.
std::array<char, PATH_MAX> lookupName{};
// What the file was when it was opened.
struct stat marked {};
bool markedValid = false;
std::string openError;
constexpr const char* kNotADiskFile = "not a disk file";

// Fails the open with `why`, closing what it had opened.
bool Refuse(int fd, std::string why) {
    if (fd >= 0) close(fd);
    openError = std::move(why);
    return false;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

LookupFileMark MarkOf(const struct stat& st) {
    auto ns = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(t.tv_nsec);
    };
    LookupFileMark mark;
    mark.values = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
    mark.valid = true;
    return mark;
}

// True when the open file holds now what the check pass read: the size and the content sum of
// every byte, read again through the descriptor, so that neither the name nor its permissions
// matter. False when no check was made or a read fails.
bool HoldsCheckedContent() {
    if (!lookupCheck || lookupCheck->size != static_cast<std::int64_t>(marked.st_size)) {
        return false;
    }
    std::array<std::uint8_t, 4096> block{};
    std::uint64_t sum = kContentSumStart;
    off_t at = 0;
    for (;;) {
        const ssize_t r = pread(lookupFd, block.data(), block.size(), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        sum = AddToContentSum(sum, block.data(), static_cast<std::size_t>(r));
        at += r;
    }
    return at == marked.st_size && sum == lookupCheck->checksum;
}

}  // namespace

bool OpenLookupFile(const char* fileName) {
    CloseLookupFile();
    const std::size_t length = std::strlen(fileName);
    if (length >= lookupName.size()) return Refuse(-1, std::strerror(ENAMETOOLONG));
    // Looked at before it is opened: opening a device can have effects of its own (a serial port
    // raises DTR), and opening a FIFO waits for a writer. The fstat after the open decides.
    struct stat st {};
    if (stat(fileName, &st) != 0) return Refuse(-1, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Refuse(-1, kNotADiskFile);
    // O_NONBLOCK: should another kind of file have taken the name meanwhile, open() returns at
    // once (a FIFO without a writer would block it for ever).
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Refuse(-1, std::strerror(errno));
    // A shared lock lets every other reader that locks (another instance sending the same file
    // to another port) in, and keeps out a writer that asks for an exclusive lock. Writers that
    // do not lock are caught by LookupFileChanged.
    if (fstat(fd, &st) != 0) return Refuse(fd, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Refuse(fd, kNotADiskFile);
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return Refuse(
            fd, errno == EWOULDBLOCK ? "held locked by another program" : std::strerror(errno));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refuse(fd, std::strerror(errno));
    }
    openError.clear();
    std::memcpy(lookupName.data(), fileName, length + 1);
    lookupFd = fd;
    lookupOffset = 0;
    // Marked now, not when the records start: a change between the open and the first record
    // (the file emptied while the terminal was slow to answer the greeting) is a change too.
    marked = st;
    markedValid = true;
    return true;
}

bool OpenHeldLookupFile(std::uint64_t handle) {
    CloseLookupFile();
    if (handle > static_cast<std::uint64_t>(INT_MAX)) return Refuse(-1, std::strerror(EBADF));
    // A copy of its own, which CloseLookupFile closes: the inherited one stays for a retry. It
    // shares the command's lock.
    const int fd = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Refuse(-1, std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) return Refuse(fd, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Refuse(fd, kNotADiskFile);
    openError.clear();
    lookupName[0] = '\0';
    lookupFd = fd;
    lookupOffset = 0;
    marked = st;
    markedValid = true;
    return true;
}

bool HoldLookupFileForRuns(std::uint64_t& handle) {
    if (lookupFd < 0) return false;
    // Above the standard streams, which each run's start replaces (one closed when the program
    // started would have given its number to the file).
    if (lookupFd <= STDERR_FILENO) {
        const int moved = fcntl(lookupFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) return false;
        close(lookupFd);
        lookupFd = moved;
    }
    if (fcntl(lookupFd, F_SETFD, 0) != 0) return false;
    handle = static_cast<std::uint64_t>(lookupFd);
    return true;
}

const std::string& LastLookupOpenError() { return openError; }

std::int64_t LookupFileSize() {
    if (lookupFd < 0 || !markedValid) return -1;
    return static_cast<std::int64_t>(marked.st_size);
}

std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max) {
    if (lookupFd < 0) return 0;
    for (;;) {
        const ssize_t r = pread(lookupFd, block, max, lookupOffset);
        if (r >= 0) {
            lookupOffset += r;
            return static_cast<std::size_t>(r);
        }
        if (errno != EINTR) return 0;
    }
}

bool LookupFileChanged() {
    struct stat now {};
    if (lookupFd < 0 || !markedValid || fstat(lookupFd, &now) != 0) return true;
    // A write changes st_mtim, and so does truncate(); st_ctim also moves when the times are
    // set back by hand (touch -d), which no user can do to st_ctim.
    if (now.st_size != marked.st_size || !SameTime(now.st_mtim, marked.st_mtim)) return true;
    // An editor that saves by writing a new file and renaming it over the old one leaves the
    // open file as it was: the name now leads to another inode, or to nothing. The held file of
    // a port's run is sent as its command checked it, whatever the name leads to now.
    if (lookupName[0] == '\0') return false;
    struct stat named {};
    const bool looked = stat(lookupName.data(), &named) == 0;
    if (looked && (named.st_dev != marked.st_dev || named.st_ino != marked.st_ino)) return true;
    // A name that may no longer be looked at (a folder on its way made unreadable) tells
    // nothing either way; the open file still does.
    if (!looked && errno != EACCES) return true;
    if (SameTime(now.st_ctim, marked.st_ctim)) return false;
    // Only the status moved (chmod, chown, another link; or a write whose times were set back
    // by hand, which st_ctim alone cannot tell apart): the open file's bytes decide. Taken as
    // the new mark once they hold, so that they are read again only after the next change.
    if (!HoldsCheckedContent()) return true;
    marked.st_ctim = now.st_ctim;
    return false;
}

LookupFileMark MarkOfLookupFile() {
    if (lookupFd < 0 || !markedValid) return {};
    return MarkOf(marked);
}

bool LookupFileStillMarked(const char* fileName, const LookupFileMark& mark) {
    // The name first, as OpenLookupFile looks before it opens: only the marked regular file,
    // unchanged, is opened at all.
    struct stat st {};
    if (!mark.valid || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode) || MarkOf(st) != mark) {
        return false;
    }
    // A writer's exclusive lock is seen only by asking for the shared one, which takes an open;
    // the fstat closes the gap between the look at the name and the open. The lock goes with
    // the close.
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && MarkOf(st) == mark &&
                      flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return same;
}

bool NameLeadsToMarkedFile(const char* path, const LookupFileMark& mark) {
    struct stat st {};
    if (!mark.valid || stat(path, &st) != 0) return false;
    const LookupFileMark named = MarkOf(st);
    return named.values[0] == mark.values[0] && named.values[1] == mark.values[1];
}

void RewindLookupFile() { lookupOffset = 0; }

void CloseLookupFile() {
    markedValid = false;
    if (lookupFd < 0) return;
    close(lookupFd);
    lookupFd = -1;
}

}  // namespace zarnek::link
