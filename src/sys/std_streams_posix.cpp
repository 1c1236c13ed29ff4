// The standard streams on POSIX: descriptors 1 and 2.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/error_text.h"
#include "sys/std_streams.h"
#include "sys/whole_write_posix.h"

namespace zarnek::sys {

namespace {
int lastError = 0;
}  // namespace

bool StreamAvailable(Stream stream) {
    return fcntl(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, F_GETFD) != -1;
}

bool WriteStream(Stream stream, std::string_view text) {
    // A caller that closed the stream loses the text, nothing else: SIGPIPE is ignored.
    if (WriteWhole(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text.data(),
                   text.size())) {
        return true;
    }
    lastError = errno;
    return false;
}

std::string LastStreamError() { return ErrorText(static_cast<unsigned long>(lastError)); }

}  // namespace zarnek::sys
