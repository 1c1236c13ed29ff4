// The lookup file on Win32: opened for reading without sharing.
#include <windows.h>

#include "link/lookup_file.h"

namespace zarnek::link {

namespace {
HANDLE lookupHandle = INVALID_HANDLE_VALUE;
}  // namespace

bool OpenLookupFile(const char* fileName) {
    CloseLookupFile();
    lookupHandle = CreateFileA(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    return lookupHandle != INVALID_HANDLE_VALUE;
}

std::int64_t LookupFileSize() {
    LARGE_INTEGER size{};
    if (lookupHandle == INVALID_HANDLE_VALUE || !GetFileSizeEx(lookupHandle, &size)) return -1;
    return size.QuadPart;
}

std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max) {
    DWORD got = 0;
    if (lookupHandle == INVALID_HANDLE_VALUE ||
        !ReadFile(lookupHandle, block, static_cast<DWORD>(max), &got, nullptr)) {
        return 0;
    }
    return got;
}

void RewindLookupFile() {
    if (lookupHandle != INVALID_HANDLE_VALUE) SetFilePointer(lookupHandle, 0, nullptr, FILE_BEGIN);
}

void CloseLookupFile() {
    if (lookupHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(lookupHandle);
    lookupHandle = INVALID_HANDLE_VALUE;
}

}  // namespace zarnek::link
