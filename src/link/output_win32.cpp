// Output files on Win32: the trace and the run log, refused where they would reach a device.
#include <windows.h>

#include <cstring>

#include "link/output.h"
#include "sys/error_text.h"
#include "sys/whole_write_win32.h"

namespace zarnek::link {

namespace {

DWORD lastError = 0;
// Set instead of lastError when the open is refused for what the file is.
const char* lastRefusal = nullptr;

bool WriteAll(HANDLE h, const char* p, std::size_t n) {
    if (sys::WriteWhole(h, p, n)) return true;
    lastError = GetLastError();
    lastRefusal = nullptr;
    return false;
}

// True for the null device, under any of its names ("NUL", "nul.txt", "\\.\NUL").
bool IsNullDevice(const char* full) { return lstrcmpiA(full, "\\\\.\\NUL") == 0; }

// A name in the device namespace (COM4, \\.\COM4, LPT1, CON, and on older Windows COM4.txt
// too) is refused before it is opened: opening a serial port raises its modem lines, and the
// lines of the log would go down another terminal's cable.
bool NamesDevice(const char* full) {
    const bool deviceSpace = (full[0] == '\\' && full[1] == '\\' &&
                              (full[2] == '.' || full[2] == '?') && full[3] == '\\');
    if (!deviceSpace) return false;
    // \\?\C:\... and \\?\UNC\... are ordinary long names of files.
    const char* rest = full + 4;
    const bool drive = ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                       rest[1] == ':';
    return !drive && _strnicmp(rest, "UNC\\", 4) != 0;
}

OutputFile Refuse(const char* why) {
    lastRefusal = why;
    return kNoOutputFile;
}

}  // namespace

OutputFile OpenOutputFile(const char* path, OutputMode mode) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    const bool null = n > 0 && n < MAX_PATH && IsNullDevice(full);
    if (!null && n > 0 && n < MAX_PATH && NamesDevice(full)) {
        return Refuse("a device, not a file");
    }
    const bool append = mode == OutputMode::Append;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (append) {
        // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file,
        // whoever else appends meanwhile; the read access is what a lock of the file asks for.
        // Others may read and append, and rename or delete it while it is held, as a rotation
        // does; the next line then finds the file anew at its name.
        constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        h = CreateFileA(path, kAccess | FILE_READ_DATA, kShare, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // A log that its owner lets append to but not read takes its lines without the lock.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
            h = CreateFileA(path, kAccess, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        }
    } else {
        // Others may read the trace while it grows.
        h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        lastRefusal = nullptr;
        return kNoOutputFile;
    }
    // Whatever the name: a pipe or a device that opened is no file either (NUL aside).
    if (!null && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Refuse("a device or a pipe, not a file");
    }
    return reinterpret_cast<OutputFile>(h);
}

bool WriteOutputFile(OutputFile file, const char* bytes, std::size_t count) {
    if (file == kNoOutputFile) return false;
    return WriteAll(reinterpret_cast<HANDLE>(file), bytes, count);
}

namespace {

// The lock that the runs appending to one log take in turn: one byte far past the end of any
// log, so that it keeps nobody from the file's own bytes.
constexpr DWORD kLineLockHigh = 0x40000000;  // at 2^62

// Set while this process holds the lock: the stop's thread, which may find the program's own
// thread suspended in the middle of a line, does not wait for it.
volatile LONG lineLockHeld = 0;

bool LockLines(HANDLE h, DWORD waitMs) {
    OVERLAPPED at{};
    at.OffsetHigh = kLineLockHigh;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return true;
        }
        // Anything but another run's hold (a handle without read access, a share that has no
        // locks) is not waited for.
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() - start >= waitMs) {
            return false;
        }
        Sleep(1);
    }
}

void UnlockLines(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = kLineLockHigh;
    (void)UnlockFileEx(h, 0, 1, 0, &at);
}

bool AppendLocked(HANDLE h, const char* bytes, std::size_t count, DWORD waitMs) {
    const bool locked = LockLines(h, waitMs);
    if (locked) lineLockHeld = 1;
    const bool ok = WriteAll(h, bytes, count);
    if (locked) {
        lineLockHeld = 0;
        UnlockLines(h);
    }
    return ok;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

bool AppendOutputLine(OutputFile file, const char* bytes, std::size_t count) {
    if (file == kNoOutputFile) return false;
    return AppendLocked(reinterpret_cast<HANDLE>(file), bytes, count, kLineLockWaitMs);
}

bool OutputFileMoved(const char* path, OutputFile file) {
    const HANDLE held = reinterpret_cast<HANDLE>(file);
    if (file == kNoOutputFile || GetFileType(held) != FILE_TYPE_DISK) return false;
    const HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const bool same = SameFile(held, named);
    CloseHandle(named);
    return !same;
}

OutputFile ReopenOutputFileAtStop(const char* path) {
    return OpenOutputFile(path, OutputMode::Append);
}

void CloseOutputFile(OutputFile file) {
    if (file != kNoOutputFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string LastOutputError() {
    return lastRefusal != nullptr ? lastRefusal : sys::ErrorText(lastError);
}

// No signals on Windows: nothing can write the buffer out meanwhile.
bool DrainOutputBuffer(OutputFile file, SharedBuffer& buffer) {
    const bool ok = buffer.used == 0 ||
                    WriteOutputFile(file, buffer.bytes, static_cast<std::size_t>(buffer.used));
    buffer.used = 0;
    return ok;
}

void WriteOutAtStop(OutputFile file, SharedBuffer& buffer) {
    (void)DrainOutputBuffer(file, buffer);
}

void WriteOutputFileAtStop(OutputFile file, const char* bytes, std::size_t count) {
    if (file == kNoOutputFile) return;
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    if (lineLockHeld != 0) {
        (void)WriteAll(h, bytes, count);
    } else {
        (void)AppendLocked(h, bytes, count, kLineLockWaitMs);
    }
}

}  // namespace zarnek::link
