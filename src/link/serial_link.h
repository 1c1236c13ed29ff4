// The one serial port of the program: the line settings handed over, time-outs, raw reads and
// writes. Portable callers reach the port only through these operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/line_settings.h"

namespace zarnek::link {

// Shaped and named like COMMTIMEOUTS; all values in milliseconds.
struct LinkTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;  // MAXDWORD

// Reads return at once with what has arrived; a write of k bytes gives up after 5 * k + 50 ms.
inline constexpr LinkTimeouts kTransferTimeouts{kMaxDword, 0, 0, 5, 50};

// Platform operations (one definition per platform, and one in the test fakes).

// Opens COM port `portNumber` (1 to 255) for exclusive reading and writing; false when it does
// not exist, is held by another program or is no serial port.
bool OpenSerialLink(int portNumber);
// Why the last OpenSerialLink failed, as the platform words it ("No such file or directory",
// "held by another program"); empty after one that succeeded.
const std::string& LastOpenFailure();
// Hands the whole of lineSettings to the port; true when the port took it.
bool ApplyLineSettings();
LinkTimeouts GetLinkTimeouts();
void SetLinkTimeouts(const LinkTimeouts& timeouts);
// Writes `count` bytes; returns once they are written or the write time-out has run out.
// True when every byte went out.
bool WriteBytes(const std::uint8_t* bytes, std::size_t count);
// Returns at once with up to `max` received bytes; 0 when none has arrived or the read failed.
std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t max);
// Blocks until a received byte is waiting, the device is gone, or at most `boundMs` have
// passed, without consuming anything that a later ReadAvailable would miss; it may return
// sooner with nothing, so callers keep time on their own clock. The time-outs that callers set
// and GetLinkTimeouts reports stay as they were.
void WaitForInput(std::uint32_t boundMs);
void PurgeReceive();
void CloseSerialLink();
// True once the port has reported that its device is gone (an unplugged adapter, a closed pty):
// nothing sent afterwards can arrive, so waiting for replies would only cost time. Cleared when
// a port is opened.
bool DeviceGone();
// Why the device went away ("EIO", "hang-up", ...), or null while it is there.
const char* DeviceGoneReason();
// True while the name that the port was opened by still leads to the device that is open (a
// link such as comN or /dev/serial/by-id/... may come to lead to another one); also true where
// the platform cannot tell, and when no port is open.
bool PortNameLeadsToOpenDevice();

}  // namespace zarnek::link
