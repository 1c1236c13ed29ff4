// The lookup file on POSIX: an existing regular file, locked against every other user for as
// long as it is open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "link/lookup_file.h"

namespace zarnek::link {

namespace {
int lookupFd = -1;
}  // namespace

bool OpenLookupFile(const char* fileName) {
    CloseLookupFile();
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    // A directory opens for reading here but is no lookup file; a held lock means another
    // program has the file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lookupFd = fd;
    return true;
}

std::int64_t LookupFileSize() {
    struct stat st {};
    if (lookupFd < 0 || fstat(lookupFd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max) {
    if (lookupFd < 0) return 0;
    for (;;) {
        const ssize_t r = read(lookupFd, block, max);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) return 0;
    }
}

void RewindLookupFile() {
    if (lookupFd >= 0) (void)lseek(lookupFd, 0, SEEK_SET);
}

void CloseLookupFile() {
    if (lookupFd < 0) return;
    close(lookupFd);
    lookupFd = -1;
}

}  // namespace zarnek::link
