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

// The name of a save's new text beside the file: "Z", five digits in base 32, ".tmp". No longer
// than "Zarnek.ini", it fits wherever the settings file's own path fits.
constexpr char kTemporaryPattern[] = "Z00000.tmp";
static_assert(sizeof kTemporaryPattern == sizeof kSettingsFileName);

// Creates a temporary of this save's own in the directory that `temporary` holds (its first
// `end` bytes), writing its name there. Several runs save at the same moment: CREATE_NEW makes
// each name one run's alone, so no run writes into another's temporary, moves it, or removes it.
// The digits come from the process id and a count of tries; a name taken (one that a crash
// left, or one that another run took) moves on to the next.
HANDLE CreateTemporary(PathBuffer& temporary, std::size_t end, DWORD& error) {
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    constexpr unsigned kTries = 32;
    const unsigned base = static_cast<unsigned>(GetCurrentProcessId() / 4) * kTries;
    error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < kTries; ++attempt) {
        char* name = temporary.data() + end;
        std::memcpy(name, kTemporaryPattern, sizeof kTemporaryPattern);
        unsigned value = base + attempt;
        for (int i = 5; i >= 1; --i, value /= 32) name[i] = kDigits[value % 32];
        const HANDLE file = CreateFileA(temporary.data(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = GetLastError();
        // A name in use: another's file, or one whose deletion is pending.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
            error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
    }
    return INVALID_HANDLE_VALUE;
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
    const std::size_t length = std::strlen(path);
    std::size_t end = length;
    while (end > 0 && path[end - 1] != '\\') --end;
    PathBuffer temporary{};
    if (end == 0 || end + sizeof kTemporaryPattern > temporary.size()) {
        return Refused("no directory");
    }
    std::memcpy(temporary.data(), path, end);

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

    const HANDLE file = CreateTemporary(temporary, end, error);
    if (file == INVALID_HANDLE_VALUE) {
        return Refused("cannot create a file beside it: " + sys::ErrorText(error));
    }
    DWORD written = 0;
    bool done = WriteFile(file, text, static_cast<DWORD>(count), &written, nullptr) != 0 &&
                written == count;
    if (!done) error = GetLastError();
    // On disk before it takes the old file's name, or a power cut could leave the new name on
    // an empty file.
    if (done && FlushFileBuffers(file) == 0) {
        done = false;
        error = GetLastError();
    }
    if (CloseHandle(file) == 0 && done) {
        done = false;
        error = GetLastError();
    }
    // The old file stays whole until the new one replaces it in one step; MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk. Readers that share the file for deletion let the
    // move through; a program that holds it without that sharing is waited for a while, and so
    // is another save's move of the same moment. Whichever save moves last, the file is whole
    // and one run's text.
    const DWORD start = GetTickCount();
    while (done) {
        if (MoveFileExA(temporary.data(), path,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return {};
        }
        error = GetLastError();
        if (!InUse(error) || GetTickCount() - start >= static_cast<DWORD>(kSettingsWaitMs)) break;
        Sleep(10);
    }
    // The temporary is this save's own: removing it takes nothing from another save.
    (void)DeleteFileA(temporary.data());
    return Refused(InUse(error) ? kHeld : sys::ErrorText(error));
}

}  // namespace zarnek::settings
