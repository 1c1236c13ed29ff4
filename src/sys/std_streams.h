// The caller's standard output and error: whether they are there, and whole writes to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnek::sys {

enum class Stream { Out, Err };
// True when the caller can see text written to `stream`: a redirected standard handle, or a
// console (the parent's on Windows).
bool StreamAvailable(Stream stream);
// False when the text could not be written whole (a full disk, a closed stream).
bool WriteStream(Stream stream, std::string_view text);

// A line's syslog priority, as the journal reads it from a "<N>" at the line's start.
enum class Priority { Error = 3, Warning = 4, Info = 6 };
// WriteStream, each line of `text` behind its priority where the stream is the journal's (POSIX:
// JOURNAL_STREAM names stderr's device and inode); there WriteStream's own lines are Info.
bool WriteStreamLines(Stream stream, Priority priority, std::string_view text);
// Whether `stream` is the journal's, where WriteStreamLines writes the priorities.
bool StreamIsJournal(Stream stream);

// `text` with "<N>" before each of its lines (a last line without its end included).
std::string PrioritizedLines(Priority priority, std::string_view text);
// Whether JOURNAL_STREAM's `value` ("DEVICE:INODE", both decimal) names the file of `device`
// and `inode`.
bool JournalStreamNames(std::string_view value, std::uint64_t device, std::uint64_t inode);

// Why the last WriteStream failed, as the platform words it.
std::string LastStreamError();

}  // namespace zarnek::sys
