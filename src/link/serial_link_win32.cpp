// The serial link on Win32: \\.\COMn with the comm API and plain synchronous I/O.
#include <windows.h>

#include <cstdio>

#include "link/clock.h"
#include "link/serial_link.h"

namespace zarnek::link {

namespace {

HANDLE portHandle = INVALID_HANDLE_VALUE;
// A byte that WaitForInput took from the port while it waited; the next read delivers it first.
bool pendingValid = false;
std::uint8_t pendingByte = 0;
// The time-outs last set on the port, so that a wait can put them back without asking the port
// first: every serial call costs a round trip through the Wine server.
COMMTIMEOUTS portTimeouts{};

constexpr DWORD kInputQueue = 256;
constexpr DWORD kOutputQueue = 1200;

}  // namespace

bool OpenSerialLink(int portNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    // Share mode 0: nobody else may open the port while it is ours.
    portHandle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    pendingValid = false;
    SetupComm(portHandle, kInputQueue, kOutputQueue);
    portTimeouts = COMMTIMEOUTS{};
    GetCommTimeouts(portHandle, &portTimeouts);
    return true;
}

bool ApplyLineSettings() {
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
    return SetCommState(portHandle, &dcb) != FALSE;
}

LinkTimeouts GetLinkTimeouts() {
    COMMTIMEOUTS t{};
    GetCommTimeouts(portHandle, &t);
    return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
}

void SetLinkTimeouts(const LinkTimeouts& timeouts) {
    portTimeouts = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                    timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                    timeouts.WriteTotalTimeoutConstant};
    SetCommTimeouts(portHandle, &portTimeouts);
}

bool WriteBytes(const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    const BOOL ok = WriteFile(portHandle, bytes, static_cast<DWORD>(count), &written, nullptr);
    return ok != FALSE && written == count;
}

std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t max) {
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

void WaitForInput(std::uint32_t boundMs) {
    if (pendingValid) return;
    // ReadFile with ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD and a
    // constant below MAXDWORD returns as soon as one byte has arrived, or after the constant.
    // Only a one-byte read does so under Wine, which waits out the constant for larger ones.
    COMMTIMEOUTS wait = portTimeouts;
    wait.ReadIntervalTimeout = MAXDWORD;
    wait.ReadTotalTimeoutMultiplier = MAXDWORD;
    wait.ReadTotalTimeoutConstant = boundMs;
    const std::uint32_t start = TickCount();
    DWORD got = 0;
    if (SetCommTimeouts(portHandle, &wait)) {
        if (ReadFile(portHandle, &pendingByte, 1, &got, nullptr) && got == 1) pendingValid = true;
        // Every other caller sees reads that never wait.
        SetCommTimeouts(portHandle, &portTimeouts);
    }
    if (!pendingValid) {
        // A read that came back early and empty (Wine does so once the device is gone) would
        // otherwise make the caller poll without pause.
        const std::uint32_t spent = TickCount() - start;
        if (spent < boundMs) SleepMs(boundMs - spent);
    }
}

void PurgeReceive() {
    pendingValid = false;
    PurgeComm(portHandle, PURGE_RXCLEAR);
}

void CloseSerialLink() {
    if (portHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    pendingValid = false;
}

}  // namespace zarnek::link
