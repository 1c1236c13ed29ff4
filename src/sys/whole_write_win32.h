// Whole writes to a Win32 handle, for the output files and the standard handles.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zarnek::sys {

// Writes all `count` bytes in pieces WriteFile takes; false when a write failed or took
// nothing (GetLastError says why).
bool WriteWhole(HANDLE h, const void* bytes, std::size_t count);

}  // namespace zarnek::sys
