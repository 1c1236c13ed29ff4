// The stop signals on Win32: there are none, so nothing is held back.
#include "sys/stop_signals.h"

namespace zarnek::sys {

void HoldStopSignals(bool) {}

}  // namespace zarnek::sys
