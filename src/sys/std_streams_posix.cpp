// The standard streams on POSIX: descriptors 1 and 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sys/error_text.h"
#include "sys/std_streams.h"
#include "sys/whole_write_posix.h"

namespace zarnek::sys {

namespace {
int lastError = 0;

// Whether stderr is the journal's stream, as JOURNAL_STREAM tells the program's own stderr when
// systemd connects it (a descriptor handed on to a child is a pipe of its own, never matched).
bool ErrIsJournal() {
    static const bool journal = [] {
        const char* value = std::getenv("JOURNAL_STREAM");
        struct stat st {};
        return value != nullptr && fstat(STDERR_FILENO, &st) == 0 &&
               JournalStreamNames(value, static_cast<std::uint64_t>(st.st_dev),
                                  static_cast<std::uint64_t>(st.st_ino));
    }();
    return journal;
}

bool WriteWholeText(Stream stream, std::string_view text) {
    // A caller that closed the stream loses the text, nothing else: SIGPIPE is ignored.
    if (WriteWhole(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text.data(),
                   text.size())) {
        return true;
    }
    lastError = errno;
    return false;
}

}  // namespace

bool StreamAvailable(Stream stream) {
    return fcntl(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, F_GETFD) != -1;
}

bool WriteStream(Stream stream, std::string_view text) {
    return WriteStreamLines(stream, Priority::Info, text);
}

bool StreamIsJournal(Stream stream) { return stream == Stream::Err && ErrIsJournal(); }

bool WriteStreamLines(Stream stream, Priority priority, std::string_view text) {
    if (StreamIsJournal(stream)) {
        return WriteWholeText(stream, PrioritizedLines(priority, text));
    }
    return WriteWholeText(stream, text);
}

std::string LastStreamError() { return ErrorText(static_cast<unsigned long>(lastError)); }

}  // namespace zarnek::sys
