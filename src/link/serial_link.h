// The one serial port of the program: line settings, time-outs, raw reads and writes, the reply
// exchange. Portable callers reach the port only through these operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarnek::link {

// Shaped and named like the Win32 DCB, so that the Win32 build hands it over field by field and
// the POSIX build reads from it what the line needs. All zero at program start, never read back
// from the port and never reset between passes.
struct LineSettings {
    std::uint32_t DCBlength = 0;
    std::uint32_t BaudRate = 0;
    std::uint32_t fBinary : 1 = 0;
    std::uint32_t fParity : 1 = 0;
    std::uint32_t fOutxCtsFlow : 1 = 0;
    std::uint32_t fOutxDsrFlow : 1 = 0;
    std::uint32_t fDtrControl : 2 = 0;
    std::uint32_t fDsrSensitivity : 1 = 0;
    std::uint32_t fTXContinueOnXoff : 1 = 0;
    std::uint32_t fOutX : 1 = 0;
    std::uint32_t fInX : 1 = 0;
    std::uint32_t fErrorChar : 1 = 0;
    std::uint32_t fNull : 1 = 0;
    std::uint32_t fRtsControl : 2 = 0;
    std::uint32_t fAbortOnError : 1 = 0;
    std::uint32_t fDummy2 : 17 = 0;
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;
};

// Values of the LineSettings fields, as the platform names them.
inline constexpr std::uint8_t kNoParity = 0;    // NOPARITY
inline constexpr std::uint8_t kOneStopBit = 0;  // ONESTOPBIT
inline constexpr std::uint32_t kDtrControlDisable = 0;
inline constexpr std::uint32_t kDtrControlEnable = 1;
inline constexpr std::uint32_t kRtsControlDisable = 0;
inline constexpr std::uint32_t kRtsControlEnable = 1;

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

inline constexpr std::size_t kReplyBufferSize = 16;
inline constexpr std::size_t kExchangeChunk = 3;         // bytes per read while collecting
inline constexpr std::size_t kExchangeHoldLimit = 10;    // collection stops at this many bytes
inline constexpr std::uint32_t kExchangeLimitMs = 3000;  // and once more than this has passed
inline constexpr std::uint8_t kCR = 0x0D;

// Program-wide state of the link.
extern LineSettings lineSettings;
extern std::array<std::uint8_t, kReplyBufferSize> replyBuffer;

// Platform operations (one definition per platform, and one in the test fakes).

// Opens COM port `portNumber` (1 to 255) for exclusive reading and writing; false when it does
// not exist, is held by another program or is no serial port.
bool OpenSerialLink(int portNumber);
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

// Portable operations.

// Sets rate and framing in lineSettings for the rate table's row `rateIndex`; nothing reaches
// the port.
void PrepareLineSettings(int rateIndex);
// Writes one frame and collects the peer's short reply into replyBuffer.
void Exchange(const std::uint8_t* frame, std::size_t length);
// True when replyBuffer holds exactly the text "ACK".
bool ReplyIsAcknowledgement();

}  // namespace zarnek::link
