// The millisecond clock on Win32: the system tick count.
#include <windows.h>

#include "sys/clocks.h"

namespace zarnek::sys {

std::uint32_t TickCount() { return GetTickCount(); }

void SleepMs(std::uint32_t ms) { Sleep(ms); }

}  // namespace zarnek::sys
