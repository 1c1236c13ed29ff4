// Reading the port, rate, link and notice fields that the settings file and the command line
// share. Each Take* sets its setting only when the field is usable and tells whether it did.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/settings.h"

namespace zarnek::settings {

// Read as atol reads it (leading white space, an optional sign, decimal digits up to the first
// other byte), but a number too large for 32 bits is refused instead of overflowing.
bool TakePort(std::string_view field, std::int32_t& portNumber);
bool TakeRate(std::string_view field, std::int32_t& rateIndex);
bool TakeLink(std::string_view field, LinkMode& linkMode);
bool TakeNotify(std::string_view field, std::int32_t& notifySuccess);

}  // namespace zarnek::settings
