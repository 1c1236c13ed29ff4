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
bool deviceGone = false;

// What WriteFile reports once the device behind the port is gone: an unplugged USB adapter,
// a closed pty under Wine (ERROR_NOT_READY).
bool MeansDeviceGone(DWORD error) {
    switch (error) {
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_ACCESS_DENIED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
            return true;
        default:
            return false;
    }
}

constexpr DWORD kInputQueue = 256;
constexpr DWORD kOutputQueue = 1200;
constexpr DWORD kWaitSlice = 250;  // longest single wait for input, in ms

}  // namespace

bool OpenSerialLink(int portNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    // Share mode 0: nobody else may open the port while it is ours.
    portHandle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (portHandle == INVALID_HANDLE_VALUE) return false;
    pendingValid = false;
    deviceGone = false;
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
    if (!ok && MeansDeviceGone(GetLastError())) deviceGone = true;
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
    if (!ClearCommError(portHandle, &errors, &status) && MeansDeviceGone(GetLastError())) {
        deviceGone = true;
        return;
    }
    // A read that came back early and empty would otherwise make the caller poll without pause.
    const std::uint32_t spent = TickCount() - start;
    if (spent < slice) SleepMs(slice - spent);
}

void PurgeReceive() {
    pendingValid = false;
    PurgeComm(portHandle, PURGE_RXCLEAR);
}

bool DeviceGone() { return deviceGone; }

void CloseSerialLink() {
    if (portHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    pendingValid = false;
}

}  // namespace zarnek::link
