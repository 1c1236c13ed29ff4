// Whole writes to a Win32 handle.
#include "sys/whole_write_win32.h"

namespace zarnek::sys {

// Advances by what WriteFile reports, until nothing is left.
bool WriteWhole(HANDLE h, const void* bytes, std::size_t count) {
    auto p = static_cast<const char*>(bytes);
    while (count > 0) {
        DWORD w = 0;
        // Capped before the cast, so a large count is never truncated: 0x18000 goes as 0x10000,
        // then 0x8000.
        const DWORD chunk = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
        if (!WriteFile(h, p, chunk, &w, nullptr) || w == 0) return false;
        p += w;
        count -= w;
    }
    return true;
}

}  // namespace zarnek::sys
