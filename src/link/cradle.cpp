// Echo probes and the switch sequence that set the cradle's IR transceiver to the chosen rate.
#include "link/cradle.h"

#include <array>

#include "link/serial_link.h"
#include "settings/settings.h"
#include "sys/clocks.h"

namespace zarnek::link {

std::uint32_t stepDelay = 200;

namespace {

constexpr std::uint8_t kEchoProbe = 0x0F;
constexpr std::uint8_t kControlByte = 0x07;
constexpr std::uint8_t kLoadByte = 0x51;
constexpr std::uint32_t kProbeWindowMs = 100;
// Tried in this order: the transceiver most often still runs at 9600.
constexpr std::array<std::uint32_t, 5> kProbeOrder{9600, 115200, 38400, 57600, 19200};

void WriteByte(std::uint8_t byte) { WriteBytes(&byte, 1); }

void SetRts(std::uint32_t control) {
    lineSettings.fRtsControl = control;
    ApplyLineSettings();
}

}  // namespace

bool ProbeCradleRate(std::uint32_t rate) {
    lineSettings.BaudRate = rate;
    SetRts(kRtsControlDisable);
    sys::SleepMs(stepDelay);
    // Only an answer to this probe byte may decide it: a byte already waiting (line noise, or
    // the echo of an earlier probe that came too late for its window) would otherwise be taken
    // for the answer at this rate, and the switch sequence would go out at a rate the
    // transceiver does not run at.
    PurgeReceive();
    WriteByte(kEchoProbe);
    sys::SleepMs(stepDelay);

    // The first byte after the probe decides, whatever it is: a wrong one ends the window at
    // once.
    bool answered = false;
    const std::uint32_t start = sys::TickCount();
    while (sys::ElapsedSince(start) < kProbeWindowMs) {
        std::uint8_t byte = 0;
        if (ReadAvailable(&byte, 1) == 1) {
            answered = byte == kEchoProbe;
            break;
        }
        // Taken once, after the read: the clock may have passed the window's end since the
        // test above (a read is a round trip through the Wine server, and the process can be
        // descheduled), and the window less a later time would wrap to a wait of 49 days.
        const std::uint32_t spent = sys::ElapsedSince(start);
        if (spent >= kProbeWindowMs) break;
        // A device that is gone answers nothing, and every wait on it returns at once.
        if (DeviceGone()) break;
        WaitForInput(kProbeWindowMs - spent);
    }

    SetRts(kRtsControlEnable);
    sys::SleepMs(stepDelay);
    stepDelay = 100;
    return answered;
}

bool ConfigureCradle() {
    lineSettings.BaudRate = 38400;
    lineSettings.ByteSize = 8;
    lineSettings.Parity = kNoParity;
    lineSettings.StopBits = kOneStopBit;

    // Only ReadIntervalTimeout matters for the probe reads; with both read totals at 0 too, a
    // read returns at once on every port, so the probe window stays 100 ms.
    LinkTimeouts timeouts = GetLinkTimeouts();
    timeouts.ReadIntervalTimeout = kMaxDword;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    SetLinkTimeouts(timeouts);

    lineSettings.fRtsControl = kRtsControlEnable;
    lineSettings.fDtrControl = kDtrControlEnable;
    ApplyLineSettings();
    stepDelay = 200;
    sys::SleepMs(stepDelay);

    bool answered = false;
    for (const std::uint32_t rate : kProbeOrder) {
        if (ProbeCradleRate(rate)) {
            answered = true;
            if (rate == 9600) stepDelay = 200;
            break;
        }
    }
    if (!answered) return false;

    SetRts(kRtsControlDisable);
    sys::SleepMs(stepDelay);
    WriteByte(kControlByte);
    sys::SleepMs(stepDelay);
    // The rate code and the load byte still go out at the rate that answered; the port moves to
    // the target rate only with the apply that raises RTS again.
    const auto& row =
        settings::kRateTable[static_cast<std::size_t>(settings::settingsRecord.rateIndex)];
    lineSettings.BaudRate = row.bitsPerSecond;
    WriteByte(row.cradleCode);
    sys::SleepMs(stepDelay);
    WriteByte(kLoadByte);
    sys::SleepMs(stepDelay);
    SetRts(kRtsControlEnable);
    sys::SleepMs(stepDelay);

    lineSettings.Parity = kNoParity;
    lineSettings.ByteSize = 8;
    lineSettings.fOutxCtsFlow = 0;
    lineSettings.fOutX = 0;
    return true;
}

}  // namespace zarnek::link
