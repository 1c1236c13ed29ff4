// Turns the termios speed codes that the program sets on the pty into bits per second.
#pragma once

#include <termios.h>

#include <cstdint>

namespace zarnek::termsim {

// 0 for B0 and for codes that have no fixed rate (such as BOTHER).
std::uint64_t speed_to_bps(speed_t speed);

}  // namespace zarnek::termsim
