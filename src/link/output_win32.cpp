// Output files on Win32: the trace and the run log, refused where they would reach a device.
#include <windows.h>

#include <cstring>
#include <string>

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

bool NamesNullDevice(const char* path) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH && IsNullDevice(full);
}

// The standard streams have no name that a file could be opened by here (CON and CONOUT$ are
// devices and refused as such).
bool NamesCallerStream(const char*) { return false; }

std::string OutputNameForRun(const std::string& path) { return path; }

void FollowAppendedStream(const char*) {}

OutputFile OpenOutputFile(const char* path, OutputMode mode) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    const bool null = n > 0 && n < MAX_PATH && IsNullDevice(full);
    if (!null && n > 0 && n < MAX_PATH && NamesDevice(full)) {
        return Refuse("a device, not a file");
    }
    // FILE_APPEND_DATA alone: every write goes to the end of the file, whoever else appends
    // meanwhile. Others may read both files while they grow, and append to the log.
    const bool append = mode == OutputMode::Append;
    HANDLE h = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           append ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    (void)WriteOutputFile(file, bytes, count);
}

}  // namespace zarnek::link
