// The settings file on POSIX: Zarnek.ini in the settings directory, read under a shared lock and
// replaced whole by rename, so that a crash or a full disk never leaves half a file and a reader
// never sees one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "settings/config_dir_posix.h"
#include "settings/settings_store.h"
#include "sys/error_text.h"
#include "sys/whole_write_posix.h"

namespace zarnek::settings {

namespace {

constexpr char kHeld[] = "another program keeps it locked";

bool CopyPath(const std::string& text, PathBuffer& out) {
    if (text.size() >= out.size()) return false;
    *std::copy(text.begin(), text.end(), out.begin()) = '\0';
    return true;
}

StoreResult Refused(std::string why) { return {StoreStatus::Refused, 0, std::move(why)}; }

// Like mkdir -p; the directories it creates are the user's alone, as XDG asks of them.
bool MakeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Reads from the file's start until `max` bytes or its end; -1 on a read error.
ssize_t ReadAll(int fd, char* buffer, std::size_t max) {
    std::size_t got = 0;
    while (got < max) {
        const ssize_t r = read(fd, buffer + got, max - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

timespec Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long MsSince(const timespec& start) {
    const timespec now = Now();
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Opens the regular file at `path` and takes `lock` on it, waiting for a holder up to
// kSettingsWaitMs from `start` in steps of 10 ms. A save renames its new file over the name
// while it holds the old one: a lock won after that is on a file that has lost the name, so the
// name is opened again. -1 with errno set when the file cannot be opened (ENOENT: it is gone,
// EISDIR and the like: it is no regular file) or stays locked (EWOULDBLOCK).
int OpenLocked(const char* path, int flags, int lock, const timespec& start) {
    for (;;) {
        // O_NONBLOCK, since a FIFO that took the name since it was looked at would hold open()
        // until a writer came; the fstat decides.
        const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return -1;
        struct stat held {};
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            errno = EISDIR;
            return -1;
        }
        bool locked = false;
        for (;;) {
            if (flock(fd, lock | LOCK_NB) == 0) {
                locked = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || MsSince(start) >= kSettingsWaitMs) break;
            const timespec step{0, 10'000'000};
            nanosleep(&step, nullptr);
        }
        if (!locked) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        struct stat named {};
        if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return fd;
        }
        close(fd);
        if (MsSince(start) >= kSettingsWaitMs) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
}

// The file that `path` names, through every symlink: a save replaces that file, beside it, and
// leaves the links as they are. A dangling link names the file it would create.
bool ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::array<char, PATH_MAX> link{};
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
        std::string next(link.data(), static_cast<std::size_t>(n));
        if (next[0] != '/') next = target.substr(0, target.rfind('/') + 1) + next;
        target = next;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

void LocateSettingsFile(PathBuffer& directory, PathBuffer& path) {
    // readlink neither ends the text with a NUL nor says whether it cut it: a result that fills
    // the whole buffer may have been cut, and names no directory then.
    PathBuffer exe{};
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    auto end = n > 0 && static_cast<std::size_t>(n) < exe.size() ? static_cast<std::size_t>(n) : 0;
    while (end > 0 && exe[end - 1] != '/') --end;
    *std::copy(exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(end), directory.begin()) =
        '\0';
    // A settings directory too long for the path leaves it empty: no settings file is used.
    if (!CopyPath(ConfigDirectory() + "/" + kSettingsFileName, path)) path[0] = '\0';
}

StoreResult ReadSettingsFile(const char* path, char* buffer, std::size_t max) {
    // Only a regular file is a settings file. Looked at before the open, since opening a device
    // can have effects of its own.
    struct stat st {};
    if (stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {StoreStatus::Missing, 0, {}};
        return Refused(sys::ErrorText(errno));
    }
    if (!S_ISREG(st.st_mode)) return {StoreStatus::Missing, 0, {}};
    const int fd = OpenLocked(path, O_RDONLY, LOCK_SH, Now());
    if (fd < 0) {
        if (errno == ENOENT || errno == EISDIR) return {StoreStatus::Missing, 0, {}};
        return Refused(errno == EWOULDBLOCK ? kHeld : sys::ErrorText(errno));
    }
    const ssize_t got = ReadAll(fd, buffer, max);
    const int error = errno;
    close(fd);
    if (got < 0) return Refused(sys::ErrorText(error));
    return {StoreStatus::Done, static_cast<std::size_t>(got), {}};
}

StoreResult WriteSettingsFile(const char* path, const char* text, std::size_t count) {
    const std::string named(path);
    const std::size_t slash = named.rfind('/');
    if (slash == std::string::npos) return Refused("no directory");
    if (slash > 0 && !MakeDirectories(named.substr(0, slash))) {
        return Refused("cannot create its directory: " + std::string(sys::ErrorText(errno)));
    }
    std::string target;
    if (!ResolveLinks(named, target)) return Refused(sys::ErrorText(errno));
    const timespec start = Now();

    // The rename replaces the file in one step, so a reader sees the old file whole or the new
    // one, and needs no lock against a save: the save shares the file with readers, and holds
    // it until the new one has taken its name so that a program that takes it for itself
    // (flock -x while it edits) is waited for, and keeps the save out meanwhile. A crash before
    // the rename leaves the old file whole and, at worst, a stray temporary beside it. Anything
    // but a regular file there (a FIFO, say) is no settings file, is read as none, and is
    // replaced like a missing one: never opened, so never waited on.
    struct stat st {};
    const bool regular = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    int old = -1;
    if (regular) {
        // A file without a write permission is one its owner keeps as it is (an administrator's
        // shared settings): the rename would replace it all the same, so it is asked here, by
        // the bits too, since access() lets root write anything.
        if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) {
            return Refused(target + " is read-only");
        }
        old = OpenLocked(target.c_str(), O_RDONLY, LOCK_SH, start);
        if (old < 0 && errno != ENOENT && errno != EISDIR) {
            return Refused(errno == EWOULDBLOCK ? kHeld : sys::ErrorText(errno));
        }
    }
    if (old >= 0) {
        // Most saves write what the file holds already: nothing is written then, no fsync.
        std::array<char, kSettingsTextSize + 1> held{};
        struct stat now {};
        const bool same = fstat(old, &now) == 0 && static_cast<std::size_t>(now.st_size) == count &&
                          count <= held.size() &&
                          ReadAll(old, held.data(), held.size()) == static_cast<ssize_t>(count) &&
                          std::memcmp(held.data(), text, count) == 0;
        if (same) {
            close(old);
            return {};
        }
        st = now;
    }
    // mkostemp makes the new file the user's alone (0600), as its directory is; a file that
    // was there keeps its own mode and, where the system allows it, its owner.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (old >= 0) close(old);
        return Refused("cannot create a file beside it: " + std::string(sys::ErrorText(error)));
    }
    bool done = sys::WriteWhole(fd, text, count);
    if (done && old >= 0) {
        done = fchmod(fd, st.st_mode & 07777) == 0;
        // Only root may give a file away; anyone else's replacement is theirs, as any new file.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    done = done && fsync(fd) == 0;
    done = close(fd) == 0 && done;
    done = done && rename(temporary.c_str(), target.c_str()) == 0;
    const int error = errno;
    if (!done) (void)unlink(temporary.c_str());
    if (old >= 0) close(old);
    if (!done) return Refused(sys::ErrorText(error));
    return {};
}

}  // namespace zarnek::settings
