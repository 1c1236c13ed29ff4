// The system's own words for an error code: errno on POSIX, GetLastError on Win32.
#pragma once

#include <string>

namespace zarnek::sys {

// Without the line end and the full stop that the system may put after them; "error N" when
// the system has no words for the code.
std::string ErrorText(unsigned long code);

}  // namespace zarnek::sys
