// The caller's standard output and error: whether they are there, and whole writes to them.
#pragma once

#include <string>
#include <string_view>

namespace zarnek::sys {

enum class Stream { Out, Err };
// True when the caller can see text written to `stream`: a redirected standard handle, or a
// console (the parent's on Windows).
bool StreamAvailable(Stream stream);
// False when the text could not be written whole (a full disk, a closed stream).
bool WriteStream(Stream stream, std::string_view text);
// Why the last WriteStream failed, as the platform words it.
std::string LastStreamError();

}  // namespace zarnek::sys
