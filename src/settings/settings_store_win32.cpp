// The settings file on Win32: Zarnek.ini beside the executable, opened without sharing.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "settings/settings_store.h"

namespace zarnek::settings {

void LocateSettingsFile(PathBuffer& directory, PathBuffer& path) {
    directory[0] = '\0';
    path[0] = '\0';
    PathBuffer exe{};
    // A result of the whole buffer means the path was cut (and, before Vista, left without a
    // NUL): no directory can be taken from it.
    const DWORD n = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size()) return;
    std::size_t end = n;
    while (end > 0 && exe[end - 1] != '\\') --end;
    if (end == 0) return;
    std::copy(exe.begin(), exe.begin() + end, directory.begin());
    directory[end] = '\0';
    // A directory so deep that "Zarnek.ini" no longer fits within MAX_PATH would make a cut
    // path name another file: no settings file is used then, the defaults stand and saving
    // does nothing.
    constexpr std::size_t kNameLength = sizeof kSettingsFileName - 1;
    if (end + kNameLength >= path.size()) return;
    std::copy(directory.begin(), directory.begin() + end, path.begin());
    std::memcpy(path.data() + end, kSettingsFileName, sizeof kSettingsFileName);
}

std::size_t ReadSettingsFile(const char* path, char* buffer, std::size_t max) {
    const HANDLE file =
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    // A longer file is read only as far as `max`; ReadFile reports 0 bytes at its end.
    std::size_t got = 0;
    while (got < max) {
        DWORD chunk = 0;
        if (!ReadFile(file, buffer + got, static_cast<DWORD>(max - got), &chunk, nullptr) ||
            chunk == 0) {
            break;
        }
        got += chunk;
    }
    CloseHandle(file);
    return got;
}

bool WriteSettingsFile(const char* path, const char* text, std::size_t count) {
    // CREATE_ALWAYS empties an existing file and rewrites it in place.
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done = WriteFile(file, text, static_cast<DWORD>(count), &written, nullptr) != 0 &&
                      written == count;
    CloseHandle(file);
    return done;
}

}  // namespace zarnek::settings
