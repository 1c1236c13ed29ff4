// Output files, clocks and the standard handles on Win32, for a GUI-subsystem program that may
// have been started from a console, a batch file with redirections, or neither.
#include "link/output_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "link/output.h"

namespace zarnek::link {

namespace {

DWORD lastError = 0;
// Set instead of lastError when the open is refused for what the file is.
const char* lastRefusal = nullptr;

bool WriteAll(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD w = 0;
        const DWORD chunk = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
        if (!WriteFile(h, p, chunk, &w, nullptr) || w == 0) {
            lastError = GetLastError();
            lastRefusal = nullptr;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

// A handle the caller gave us (a redirection, a pipe) counts; a GUI program started plainly has
// none (null), or one of a type the system does not know.
HANDLE UsableStdHandle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    return GetFileType(h) == FILE_TYPE_UNKNOWN ? nullptr : h;
}

struct Streams {
    bool taken = false;
    bool resolved = false;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};
Streams streams;

// Redirected handles first, as TakeStandardHandles found them; else the console of the parent
// (cmd), whose window then shows the text; else none. The console is attached only once there
// is text for the caller: a process attached to a console gets its Ctrl+C too.
void ResolveStreams() {
    if (streams.resolved) return;
    streams.resolved = true;
    TakeStandardHandles();
    if (streams.out != nullptr && streams.err != nullptr) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    if (streams.out == nullptr) streams.out = console;
    if (streams.err == nullptr) streams.err = console;
}

HANDLE StreamHandle(Stream stream) {
    ResolveStreams();
    return stream == Stream::Out ? streams.out : streams.err;
}

}  // namespace

void TakeStandardHandles() {
    if (streams.taken) return;
    streams.taken = true;
    streams.out = UsableStdHandle(STD_OUTPUT_HANDLE);
    streams.err = UsableStdHandle(STD_ERROR_HANDLE);
}

namespace {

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
    if (lastRefusal != nullptr) return lastRefusal;
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, lastError, 0, text, sizeof text, nullptr);
    std::string why(text, n);
    while (!why.empty() &&
           (why.back() == '\r' || why.back() == '\n' || why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
    }
    if (why.empty()) why = "error " + std::to_string(lastError);
    return why;
}

// No signals on Windows.
void HoldStopSignals(bool) {}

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

std::uint64_t MonotonicNs() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER count{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto c = static_cast<std::uint64_t>(count.QuadPart);
    return c / f * 1'000'000'000u + c % f * 1'000'000'000u / f;
}

void LocalTimeStamp(char* out) {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    // Bias is minutes to add to local time to get UTC; the offset is its negation.
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    const LONG offset = -bias;
    const LONG magnitude = offset < 0 ? -offset : offset;
    std::snprintf(out, 32, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
}

// No signals on Windows.
void LocalTimeStampAtSignal(char* out) { LocalTimeStamp(out); }

void NoteLocalTimeOffset() {}

bool StreamAvailable(Stream stream) { return StreamHandle(stream) != nullptr; }

bool WriteStream(Stream stream, std::string_view text) {
    HANDLE h = StreamHandle(stream);
    if (h == nullptr) return true;
    // Lines end in CR LF on Windows, in a console and in a file that a batch file made alike.
    for (;;) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return WriteAll(h, text.data(), text.size());
        if (!WriteAll(h, text.data(), nl) || !WriteAll(h, "\r\n", 2)) return false;
        text.remove_prefix(nl + 1);
    }
}

// Code-page text as it is (a backslash is part of most names here); control bytes escaped.
std::string ShownText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace zarnek::link
