// The standard handles on Win32, for a GUI-subsystem program that may have been started from
// a console, a batch file with redirections, or neither.
#include "sys/std_streams_win32.h"

#include <windows.h>

#include "sys/error_text.h"
#include "sys/std_streams.h"
#include "sys/whole_write_win32.h"

namespace zarnek::sys {

namespace {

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

DWORD lastError = 0;

bool Failed() {
    lastError = GetLastError();
    return false;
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

bool StreamAvailable(Stream stream) { return StreamHandle(stream) != nullptr; }

bool WriteStream(Stream stream, std::string_view text) {
    HANDLE h = StreamHandle(stream);
    if (h == nullptr) return true;
    // Lines end in CR LF on Windows, in a console and in a file that a batch file made alike.
    for (;;) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            return WriteWhole(h, text.data(), text.size()) || Failed();
        if (!WriteWhole(h, text.data(), nl) || !WriteWhole(h, "\r\n", 2)) return Failed();
        text.remove_prefix(nl + 1);
    }
}

// No journal reads a Windows stream.
bool StreamIsJournal(Stream) { return false; }

bool WriteStreamLines(Stream stream, Priority, std::string_view text) {
    return WriteStream(stream, text);
}

std::string LastStreamError() { return ErrorText(lastError); }

}  // namespace zarnek::sys
