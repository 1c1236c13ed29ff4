// The serial port on POSIX, beyond the operations of serial_port.h that every platform has.
#pragma once

namespace zarnek::link::port {

// For a handler of the signals that end the program: gives up exclusive mode and closes the
// port as Close does, leaving the line raw as the run set it, with async-signal-safe calls only.
void ReleaseAtStop();

}  // namespace zarnek::link::port
