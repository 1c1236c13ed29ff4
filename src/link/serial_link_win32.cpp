// The serial link on Win32: \\.\COMn with the comm API and plain synchronous I/O.
#include <windows.h>

#include <cstdio>
#include <string>

#include "link/receive_hold.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "sys/clocks.h"
#include "sys/error_text.h"

namespace zarnek::link {

namespace {

HANDLE portHandle = INVALID_HANDLE_VALUE;
const char* goneReason = nullptr;

// Every comm call is a request to the port's driver, and under Wine a round trip through the
// wineserver (each call's cost under Wine is in bench/README.md): an exchange makes as few as
// its reply needs. The port therefore keeps one set of
// time-outs for a whole transfer attempt, the waiting ones below, and no read of the link
// waits on them except the one-byte read of Wait: every other read asks for no more than
// ClearCommError reports queued, and a read of bytes that are there returns at once whatever
// the time-outs say.
//
// The time-outs the callers set, as they set them: GetTimeouts reports these, and their write
// values go to the port as they are.
COMMTIMEOUTS requested{};
// ReadTotalTimeoutConstant of the waiting time-outs on the port now; 0 while the port still
// has other read time-outs (right after opening, or after a SetCommTimeouts that failed).
DWORD waitOnPort = 0;

// The byte that ended a wait and what came with it.
ReceiveHold held;

// What WriteFile, ReadFile and ClearCommError report once the device behind the port is gone:
// an unplugged USB adapter, a closed pty under Wine (ERROR_NOT_READY). The name of the error,
// or null for another one.
const char* GoneError(DWORD error) {
    switch (error) {
        case ERROR_NOT_READY:
            return "ERROR_NOT_READY";
        case ERROR_BAD_COMMAND:
            return "ERROR_BAD_COMMAND";
        case ERROR_ACCESS_DENIED:
            return "ERROR_ACCESS_DENIED";
        case ERROR_DEVICE_NOT_CONNECTED:
            return "ERROR_DEVICE_NOT_CONNECTED";
        case ERROR_GEN_FAILURE:
            return "ERROR_GEN_FAILURE";
        case ERROR_OPERATION_ABORTED:
            return "ERROR_OPERATION_ABORTED";
        default:
            return nullptr;
    }
}

bool NoteGone(DWORD error) {
    const char* why = GoneError(error);
    if (why != nullptr && goneReason == nullptr) goneReason = why;
    return why != nullptr;
}

void NoteFailure() { NoteGone(GetLastError()); }

constexpr DWORD kInputQueue = 256;
constexpr DWORD kOutputQueue = 1200;
// Longest single wait for input, in ms. A device that goes away during a wait does not end
// the read (Wine waits out the constant on a closed pty and returns no bytes); the port's
// status after each slice tells, so a lost device is found within this time.
constexpr DWORD kWaitSlice = 250;

// ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD with a constant below
// MAXDWORD: a one-byte ReadFile returns as soon as a byte has arrived, or after the constant.
// Only a one-byte read does so under Wine, which waits out the constant for a larger one
// unless it can be filled at once.
bool PutWaitOnPort(DWORD constant) {
    if (waitOnPort == constant) return true;
    COMMTIMEOUTS t = requested;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = constant;
    if (!SetCommTimeouts(portHandle, &t)) {
        waitOnPort = 0;
        NoteFailure();
        return false;
    }
    waitOnPort = constant;
    return true;
}

// Bytes the driver holds for us now; 0 when it holds none or cannot say.
DWORD QueuedAtPort() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(portHandle, &errors, &status)) {
        NoteFailure();
        return 0;
    }
    return status.cbInQue;
}

// Moves what the driver holds, as far as it fits, behind the bytes already taken. The read
// asks for no more than is queued, so it never waits.
void TakeQueued() {
    std::uint8_t* tail = held.Tail();
    const DWORD room = static_cast<DWORD>(held.Room());
    const DWORD queued = QueuedAtPort();
    const DWORD want = queued < room ? queued : room;
    if (want == 0) return;
    DWORD got = 0;
    if (!ReadFile(portHandle, tail, want, &got, nullptr)) {
        NoteFailure();
        return;
    }
    held.count += got;
}

}  // namespace

namespace port {

bool Open(int portNumber, std::string& path, std::string& why) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    path = name;
    // Share mode 0: nobody else may open the port while it is ours.
    portHandle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (portHandle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                  ? "held by another program"
                  : sys::ErrorText(error);
        return false;
    }
    held.Clear();
    goneReason = nullptr;
    SetupComm(portHandle, kInputQueue, kOutputQueue);
    requested = COMMTIMEOUTS{};
    GetCommTimeouts(portHandle, &requested);
    waitOnPort = 0;
    return true;
}

bool Apply(bool* modemLines) {
    const LineSettings& s = lineSettings;
    DCB dcb{};
    // Windows supports binary mode only and expects the record's own size; both are what the
    // port gets anyway, and the line then passes every byte value.
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = TRUE;
    dcb.BaudRate = s.BaudRate;
    dcb.fParity = s.fParity;
    dcb.fOutxCtsFlow = s.fOutxCtsFlow;
    dcb.fOutxDsrFlow = s.fOutxDsrFlow;
    dcb.fDtrControl = s.fDtrControl;
    dcb.fDsrSensitivity = s.fDsrSensitivity;
    dcb.fTXContinueOnXoff = s.fTXContinueOnXoff;
    dcb.fOutX = s.fOutX;
    dcb.fInX = s.fInX;
    dcb.fErrorChar = s.fErrorChar;
    dcb.fNull = s.fNull;
    dcb.fRtsControl = s.fRtsControl;
    dcb.fAbortOnError = s.fAbortOnError;
    dcb.XonLim = s.XonLim;
    dcb.XoffLim = s.XoffLim;
    dcb.ByteSize = s.ByteSize;
    dcb.Parity = s.Parity;
    dcb.StopBits = s.StopBits;
    dcb.XonChar = s.XonChar;
    dcb.XoffChar = s.XoffChar;
    dcb.ErrorChar = s.ErrorChar;
    dcb.EofChar = s.EofChar;
    dcb.EvtChar = s.EvtChar;
    const bool ok = SetCommState(portHandle, &dcb) != FALSE;
    if (modemLines != nullptr) {
        // Only reads the lines: a port without them (a pty under Wine) fails with error 50.
        DWORD status = 0;
        *modemLines = GetCommModemStatus(portHandle, &status) != FALSE;
    }
    return ok;
}

LinkTimeouts GetTimeouts() {
    const COMMTIMEOUTS& t = requested;
    return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
}

void SetTimeouts(const LinkTimeouts& timeouts) {
    requested = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                 timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                 timeouts.WriteTotalTimeoutConstant};
    // The write values take effect now, the waiting read values with them: set once here, they
    // serve every wait of the attempt.
    waitOnPort = 0;
    PutWaitOnPort(kWaitSlice);
}

bool Write(const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    const BOOL ok = WriteFile(portHandle, bytes, static_cast<DWORD>(count), &written, nullptr);
    if (!ok) NoteFailure();
    return ok != FALSE && written == count;
}

std::size_t Read(std::uint8_t* buffer, std::size_t max) {
    if (portHandle == INVALID_HANDLE_VALUE || max == 0) return 0;
    // What is held was all there when it was taken; the driver is asked again only once it is
    // handed out. (A byte that came meanwhile is handed out a read later, as if it had come a
    // moment later: the exchange's stop rules cannot tell the two apart.)
    if (held.Empty()) TakeQueued();
    return held.TakeOut(buffer, max);
}

void Wait(std::uint32_t boundMs) {
    if (portHandle == INVALID_HANDLE_VALUE || !held.Empty() || goneReason != nullptr) return;
    const DWORD slice = boundMs < kWaitSlice ? boundMs : kWaitSlice;
    if (slice == 0) return;
    const std::uint32_t start = sys::TickCount();
    // A bound shorter than a slice comes only at the end of a wait that has found nothing for
    // a while: the one time-out switch there keeps the exchange's time limit exact.
    if (PutWaitOnPort(slice)) {
        DWORD got = 0;
        if (!ReadFile(portHandle, held.Tail(), 1, &got, nullptr)) {
            NoteFailure();
        } else if (got == 1) {
            held.count = 1;
            // The rest of a reply has mostly come with its first byte: take it now, with the
            // one read that the exchange would otherwise make for it.
            TakeQueued();
            return;
        }
    }
    if (goneReason != nullptr) return;
    // Wine reports a closed pty only here: its reads return no bytes, as on a silent line.
    QueuedAtPort();
    if (goneReason != nullptr) return;
    // A read that came back early and empty would otherwise make the caller poll without pause.
    const std::uint32_t spent = sys::TickCount() - start;
    if (spent < slice) sys::SleepMs(slice - spent);
}

bool Purge() {
    held.Clear();
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    PurgeComm(portHandle, PURGE_RXCLEAR);
    return true;
}

const char* GoneReason() { return goneReason; }

// A COM name is the driver's own, not a link that can come to lead elsewhere: the device behind
// an open handle is the one the name gives.
bool NameLeadsToOpen() { return true; }

// For a thread that stops the program while the one that uses the port is held: the port is
// closed, so that another program may have it at once, and nothing else is touched.
void ReleaseAtStop() {
    const HANDLE handle = portHandle;
    if (handle == INVALID_HANDLE_VALUE) return;
    portHandle = INVALID_HANDLE_VALUE;
    CloseHandle(handle);
}

bool Close() {
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    held.Clear();
    return true;
}

}  // namespace port

}  // namespace zarnek::link
