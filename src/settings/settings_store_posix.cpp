// The settings file on POSIX: Zarnek.ini in the settings directory, locked while in use and
// replaced whole by rename, so that a crash or a full disk never leaves half a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "settings/config_dir.h"
#include "settings/settings_store.h"

namespace zarnek::settings {

namespace {

bool CopyPath(const std::string& text, PathBuffer& out) {
    if (text.size() >= out.size()) return false;
    *std::copy(text.begin(), text.end(), out.begin()) = '\0';
    return true;
}

// Like mkdir -p; the directories it creates are the user's alone, as XDG asks of them.
bool MakeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool WriteAll(int fd, const char* text, std::size_t count) {
    while (count > 0) {
        const ssize_t r = write(fd, text, count);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        text += r;
        count -= static_cast<std::size_t>(r);
    }
    return true;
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

std::size_t ReadSettingsFile(const char* path, char* buffer, std::size_t max) {
    // Only a regular file is a settings file. Looked at before the open, since opening a device
    // can have effects of its own; O_NONBLOCK, since a FIFO that took the name meanwhile would
    // hold open() until a writer came. The fstat decides.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    // Another process that holds the lock has the file for itself, as the Win32 open without
    // sharing would give it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    std::size_t got = 0;
    while (got < max) {
        const ssize_t r = read(fd, buffer + got, max - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    return got;
}

bool WriteSettingsFile(const char* path, const char* text, std::size_t count) {
    const std::string target(path);
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || (slash > 0 && !MakeDirectories(target.substr(0, slash)))) {
        return false;
    }
    // The file being replaced stays locked until the new one has taken its name: a reader in
    // between finds it held, as it would find a file opened without sharing on Win32. A crash
    // before the rename leaves the old file whole and, at worst, a stray temporary beside it.
    // Anything but a regular file there (a FIFO, say) is no settings file, is read as none,
    // and is replaced like a file that cannot be read: never opened, so never waited on.
    struct stat st {};
    const bool regular = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    const int old = regular ? open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) : -1;
    if (old >= 0 && flock(old, LOCK_EX | LOCK_NB) != 0) {
        close(old);
        return false;
    }
    // mkostemp makes the new file the user's alone (0600), as its directory is.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    bool done = fd >= 0;
    if (done) {
        done = WriteAll(fd, text, count) && fsync(fd) == 0;
        done = close(fd) == 0 && done;
        done = done && rename(temporary.c_str(), path) == 0;
        if (!done) (void)unlink(temporary.c_str());
    }
    if (old >= 0) close(old);
    return done;
}

}  // namespace zarnek::settings
