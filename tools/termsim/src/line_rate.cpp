// Turns the termios speed codes that the program sets on the pty into bits per second.
#include "line_rate.h"

#include <array>
#include <utility>

namespace zarnek::termsim {

namespace {

// Maps termios speed codes to bit rates through a fixed table that speed_to_bps searches from the
// top. The codes are matched by equality and never used as numbers, since a speed_t constant need
// not equal its rate. B0 and a code that is not listed both give 0, so a caller that must tell
// them apart has to look at the code itself.
constexpr std::array<std::pair<speed_t, std::uint64_t>, 31> kRates{{
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
    {B0, 0},
}};

}  // namespace

std::uint64_t speed_to_bps(speed_t speed) {
    for (const auto& [code, bps] : kRates) {
        if (code == speed) {
            return bps;
        }
    }
    return 0;
}

}  // namespace zarnek::termsim
