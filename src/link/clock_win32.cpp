// The millisecond clock on Win32: the system tick count.
#include <windows.h>

#include "link/clock.h"

namespace zarnek::link {

std::uint32_t TickCount() { return GetTickCount(); }

void SleepMs(std::uint32_t ms) { Sleep(ms); }

}  // namespace zarnek::link
