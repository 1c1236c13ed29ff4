// The line settings record and its rate and framing for a pass.
#include "link/line_settings.h"

#include <cstddef>

#include "settings/rate_table.h"

namespace zarnek::link {

LineSettings lineSettings;

void PrepareLineSettings(int rateIndex) {
    lineSettings.BaudRate = settings::RateOfRow(rateIndex);
    lineSettings.ByteSize = 8;
    lineSettings.Parity = kNoParity;
    lineSettings.StopBits = kOneStopBit;
}

}  // namespace zarnek::link
