// Whole writes to a POSIX descriptor.
#include "sys/whole_write_posix.h"

#include <unistd.h>

#include <cerrno>

namespace zarnek::sys {

// Moves `p` and `count` on by what each write took; a count of zero succeeds without a write.
bool WriteWhole(int fd, const void* bytes, std::size_t count) {
    auto p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t w = write(fd, p, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero sets no errno, and callers report errno.
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        count -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace zarnek::sys
