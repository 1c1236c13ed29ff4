// The line settings record that the link hands to the port, and how a pass fills it in.
#pragma once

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

// Program-wide: the settings the port gets at the next apply.
extern LineSettings lineSettings;

// Sets rate and framing in lineSettings for the rate table's row `rateIndex`; nothing reaches
// the port.
void PrepareLineSettings(int rateIndex);

}  // namespace zarnek::link
