// Whole writes to a POSIX descriptor, for every layer that writes a file, a terminal or a stream.
#pragma once

#include <cstddef>

namespace zarnek::sys {

// Writes all `count` bytes, going on where a short write stopped and again after EINTR. False
// when a write failed (errno says why; EIO for a write that took nothing). Async-signal-safe.
bool WriteWhole(int fd, const void* bytes, std::size_t count);

}  // namespace zarnek::sys
