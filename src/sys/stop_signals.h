// Holding back the signals that end the program while a file that must stay whole is written.
#pragma once

namespace zarnek::sys {

// The signals that end the program (POSIX; Windows has none), held back while a file that must
// stay whole is written (the settings file); a signal that came meanwhile arrives when they are
// let go. Never across a write that may wait for a reader.
void HoldStopSignals(bool hold);

}  // namespace zarnek::sys
