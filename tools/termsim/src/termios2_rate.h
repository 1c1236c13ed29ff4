// Reads a line rate that was set through termios2 (BOTHER), which speed codes cannot express.
#pragma once

#include <cstdint>

namespace zarnek::termsim {

// 0 when the rate cannot be read.
std::uint64_t termios2_output_rate(int fd);

}  // namespace zarnek::termsim
