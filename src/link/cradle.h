// The infrared cradle: find the rate its transceiver answers at, then switch it to the chosen
// rate before the transfer.
#pragma once

#include <cstdint>

namespace zarnek::link {

// Length of every wait of the cradle configuration, in milliseconds.
extern std::uint32_t stepDelay;

// True once a probed rate has answered and the switch sequence has gone out; lineSettings is
// then ready to be applied at the chosen rate.
bool ConfigureCradle();
// True when the first byte received in the 100 ms window that follows the echo probe at `rate`
// (and the wait after it) is the probe byte itself.
bool ProbeCradleRate(std::uint32_t rate);

}  // namespace zarnek::link
