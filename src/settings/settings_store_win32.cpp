// The settings file on Win32: Zarnek.ini beside the executable, read shared with other readers
// and replaced whole in one move, so that a crash or a full disk never leaves half a file and a
// reader never keeps a save out.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "settings/settings_store.h"
#include "sys/error_text.h"

namespace zarnek::settings {

namespace {

constexpr char kHeld[] = "another program keeps it open";

StoreResult Refused(std::string why) { return {StoreStatus::Refused, 0, std::move(why)}; }

// What another program's open handle, or a replace under way, makes an open or a move fail with.
bool InUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// CreateFileA, tried again every 10 ms while the file is in use, up to kSettingsWaitMs.
HANDLE OpenWithin(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD& error) {
    const DWORD start = GetTickCount();
    for (;;) {
        const HANDLE file =
            CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = GetLastError();
        if (!InUse(error) || GetTickCount() - start >= static_cast<DWORD>(kSettingsWaitMs)) {
            return INVALID_HANDLE_VALUE;
        }
        Sleep(10);
    }
}

// Readers share the file with each other and with the move that replaces it (FILE_SHARE_DELETE):
// several programs started at once all read it, and none keeps a save out.
HANDLE OpenForReading(const char* path, DWORD& error) {
    return OpenWithin(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                      error);
}

// From the file's start until `max` bytes or its end; false on a read error.
bool ReadAll(HANDLE file, char* buffer, std::size_t max, std::size_t& got) {
    got = 0;
    while (got < max) {
        DWORD chunk = 0;
        if (!ReadFile(file, buffer + got, static_cast<DWORD>(max - got), &chunk, nullptr)) {
            return false;
        }
        if (chunk == 0) break;
        got += chunk;
    }
    return true;
}

}  // namespace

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

StoreResult ReadSettingsFile(const char* path, char* buffer, std::size_t max) {
    DWORD error = 0;
    const HANDLE file = OpenForReading(path, error);
    if (file == INVALID_HANDLE_VALUE) {
        if (Gone(error)) return {StoreStatus::Missing, 0, {}};
        return Refused(InUse(error) && error != ERROR_ACCESS_DENIED ? kHeld
                                                                    : sys::ErrorText(error));
    }
    // A longer file is read only as far as `max`; ReadFile reports 0 bytes at its end.
    std::size_t got = 0;
    const bool read = ReadAll(file, buffer, max, got);
    error = GetLastError();
    CloseHandle(file);
    if (!read) return Refused(sys::ErrorText(error));
    return {StoreStatus::Done, got, {}};
}

StoreResult WriteSettingsFile(const char* path, const char* text, std::size_t count) {
    // The new text goes to Zarnek.tmp beside the file, a name no longer than "Zarnek.ini", so it
    // fits wherever the settings file's own path fits.
    constexpr char kTemporaryName[] = "Zarnek.tmp";
    static_assert(sizeof kTemporaryName == sizeof kSettingsFileName);
    const std::size_t length = std::strlen(path);
    std::size_t end = length;
    while (end > 0 && path[end - 1] != '\\') --end;
    PathBuffer temporary{};
    if (end == 0 || end + sizeof kTemporaryName > temporary.size()) return Refused("no directory");
    std::memcpy(temporary.data(), path, end);
    std::memcpy(temporary.data() + end, kTemporaryName, sizeof kTemporaryName);

    // A read-only file is one its owner keeps as it is; the move would fail on it anyway.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return Refused(std::string(path) + " is read-only");
    }
    // Most saves write what the file holds already: nothing is written then, no flush.
    DWORD error = 0;
    const HANDLE old = OpenForReading(path, error);
    if (old != INVALID_HANDLE_VALUE) {
        std::array<char, kSettingsTextSize + 1> held{};
        std::size_t got = 0;
        const bool same = ReadAll(old, held.data(), held.size(), got) && got == count &&
                          std::memcmp(held.data(), text, count) == 0;
        CloseHandle(old);
        if (same) return {};
    } else if (InUse(error) && error != ERROR_ACCESS_DENIED) {
        return Refused(kHeld);
    }

    // Without sharing: a second instance saving at the same moment waits here instead of
    // writing into the same temporary. CREATE_ALWAYS empties one that a crash left behind.
    const HANDLE file = OpenWithin(temporary.data(), GENERIC_WRITE, 0, CREATE_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE) {
        return Refused("cannot create " + std::string(temporary.data()) + ": " +
                       sys::ErrorText(error));
    }
    DWORD written = 0;
    bool done = WriteFile(file, text, static_cast<DWORD>(count), &written, nullptr) != 0 &&
                written == count;
    // On disk before it takes the old file's name, or a power cut could leave the new name on
    // an empty file.
    done = FlushFileBuffers(file) != 0 && done;
    done = CloseHandle(file) != 0 && done;
    error = done ? 0 : GetLastError();
    // The old file stays whole until the new one replaces it in one step; MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk. Readers that share the file for deletion let the
    // move through; a program that holds it without that sharing is waited for a while.
    const DWORD start = GetTickCount();
    while (done) {
        if (MoveFileExA(temporary.data(), path,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            break;
        }
        error = GetLastError();
        if (!InUse(error) || GetTickCount() - start >= static_cast<DWORD>(kSettingsWaitMs)) {
            done = false;
            break;
        }
        Sleep(10);
    }
    if (!done) {
        (void)DeleteFileA(temporary.data());
        return Refused(InUse(error) ? kHeld : sys::ErrorText(error));
    }
    return {};
}

}  // namespace zarnek::settings
