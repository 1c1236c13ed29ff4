// The settings file on Win32: Zarnek.ini beside the executable, opened without sharing and
// replaced whole, so that a crash or a full disk never leaves half a file.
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
    // The new text goes to Zarnek.tmp beside the file, a name no longer than "Zarnek.ini", so it
    // fits wherever the settings file's own path fits.
    constexpr char kTemporaryName[] = "Zarnek.tmp";
    static_assert(sizeof kTemporaryName == sizeof kSettingsFileName);
    const std::size_t length = std::strlen(path);
    std::size_t end = length;
    while (end > 0 && path[end - 1] != '\\') --end;
    PathBuffer temporary{};
    if (end == 0 || end + sizeof kTemporaryName > temporary.size()) return false;
    std::memcpy(temporary.data(), path, end);
    std::memcpy(temporary.data() + end, kTemporaryName, sizeof kTemporaryName);

    // Without sharing: a second instance saving at the same moment fails here instead of
    // writing into the same temporary. CREATE_ALWAYS empties one that a crash left behind.
    const HANDLE file = CreateFileA(temporary.data(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool done = WriteFile(file, text, static_cast<DWORD>(count), &written, nullptr) != 0 &&
                written == count;
    // On disk before it takes the old file's name, or a power cut could leave the new name on
    // an empty file.
    done = FlushFileBuffers(file) != 0 && done;
    done = CloseHandle(file) != 0 && done;
    // The old file stays whole until the new one replaces it in one step; MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk. The move fails, and the old file stays, while
    // another program has the old file open without sharing it.
    done = done && MoveFileExA(temporary.data(), path,
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!done) (void)DeleteFileA(temporary.data());
    return done;
}

}  // namespace zarnek::settings
