// Whether two paths name one file on Win32: volume and file index, or the same full name.
#include <windows.h>

#include <cstring>

#include "sys/same_file.h"

namespace zarnek::sys {

bool SameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    // Opened for no access at all: neither file is changed, and a file that another program
    // holds without sharing can still be asked who it is.
    auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    const bool knownA = identify(a, ia);
    const bool knownB = identify(b, ib);
    if (knownA && knownB) {
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    // A file that does not exist yet: the same full path, as Windows compares names (without
    // regard to case), is the same file.
    char fullA[MAX_PATH] = {};
    char fullB[MAX_PATH] = {};
    const DWORD na = GetFullPathNameA(a, MAX_PATH, fullA, nullptr);
    const DWORD nb = GetFullPathNameA(b, MAX_PATH, fullB, nullptr);
    return na > 0 && na < MAX_PATH && nb > 0 && nb < MAX_PATH && lstrcmpiA(fullA, fullB) == 0;
}

}  // namespace zarnek::sys
