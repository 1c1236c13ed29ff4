// The serial link on Win32: \\.\COMn with the comm API and plain synchronous I/O.
#include <windows.h>

#include <cstdio>
#include <string>

#include "link/clock.h"
#include "link/serial_link.h"
#include "link/serial_port.h"

namespace zarnek::link {

namespace {

HANDLE portHandle = INVALID_HANDLE_VALUE;
// A byte that WaitForInput took from the port while it waited; the next read delivers it first.
bool pendingValid = false;
std::uint8_t pendingByte = 0;
// The time-outs last set on the port, so that a wait can put them back without asking the port
// first: every serial call costs a round trip through the Wine server.
COMMTIMEOUTS portTimeouts{};
const char* goneReason = nullptr;

// What WriteFile reports once the device behind the port is gone: an unplugged USB adapter,
// a closed pty under Wine (ERROR_NOT_READY). The name of the error, or null for another one.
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

// The system's words for an error, without the line end it puts after them.
std::string ErrorText(DWORD error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.')) {
        --n;
    }
    if (n == 0) return "error " + std::to_string(error);
    return std::string(text, n);
}

constexpr DWORD kInputQueue = 256;
constexpr DWORD kOutputQueue = 1200;
constexpr DWORD kWaitSlice = 250;  // longest single wait for input, in ms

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
                  : ErrorText(error);
        return false;
    }
    pendingValid = false;
    goneReason = nullptr;
    SetupComm(portHandle, kInputQueue, kOutputQueue);
    portTimeouts = COMMTIMEOUTS{};
    GetCommTimeouts(portHandle, &portTimeouts);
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
    COMMTIMEOUTS t{};
    GetCommTimeouts(portHandle, &t);
    return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
}

void SetTimeouts(const LinkTimeouts& timeouts) {
    portTimeouts = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                    timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                    timeouts.WriteTotalTimeoutConstant};
    SetCommTimeouts(portHandle, &portTimeouts);
}

bool Write(const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    const BOOL ok = WriteFile(portHandle, bytes, static_cast<DWORD>(count), &written, nullptr);
    if (!ok) NoteGone(GetLastError());
    return ok != FALSE && written == count;
}

std::size_t Read(std::uint8_t* buffer, std::size_t max) {
    std::size_t n = 0;
    if (pendingValid && max > 0) {
        buffer[n++] = pendingByte;
        pendingValid = false;
    }
    if (n < max) {
        DWORD got = 0;
        if (ReadFile(portHandle, buffer + n, static_cast<DWORD>(max - n), &got, nullptr)) {
            n += got;
        }
    }
    return n;
}

void Wait(std::uint32_t boundMs) {
    if (pendingValid) return;
    // ReadFile with ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD and a
    // constant below MAXDWORD returns as soon as one byte has arrived, or after the constant.
    // Only a one-byte read does so under Wine, which waits out the constant for larger ones.
    // The wait goes in slices: a device that goes away meanwhile does not end the read (Wine
    // waits out the constant on a closed pty), but the port's status tells after each slice.
    const DWORD slice = boundMs < kWaitSlice ? boundMs : kWaitSlice;
    COMMTIMEOUTS wait = portTimeouts;
    wait.ReadIntervalTimeout = MAXDWORD;
    wait.ReadTotalTimeoutMultiplier = MAXDWORD;
    wait.ReadTotalTimeoutConstant = slice;
    const std::uint32_t start = TickCount();
    DWORD got = 0;
    if (SetCommTimeouts(portHandle, &wait)) {
        if (ReadFile(portHandle, &pendingByte, 1, &got, nullptr) && got == 1) pendingValid = true;
        // Every other caller sees reads that never wait.
        SetCommTimeouts(portHandle, &portTimeouts);
    }
    if (pendingValid) return;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(portHandle, &errors, &status) && NoteGone(GetLastError())) return;
    // A read that came back early and empty would otherwise make the caller poll without pause.
    const std::uint32_t spent = TickCount() - start;
    if (spent < slice) SleepMs(slice - spent);
}

bool Purge() {
    pendingValid = false;
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    PurgeComm(portHandle, PURGE_RXCLEAR);
    return true;
}

const char* GoneReason() { return goneReason; }

bool Close() {
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    pendingValid = false;
    return true;
}

}  // namespace port

}  // namespace zarnek::link
