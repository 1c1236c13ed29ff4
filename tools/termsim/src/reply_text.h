// Reply texts given on the command line (C escapes) and the hex form used in the wire log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame.h"

namespace zarnek::termsim {

// Understands \r \n \t \\ and \xHH (one or two hex digits); anything else after a backslash
// is refused so that a typo in a test does not silently become a different reply.
bool unescape(std::string_view text, Bytes& out, std::string& error);

// "41 43 4b 0d"
std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace zarnek::termsim
