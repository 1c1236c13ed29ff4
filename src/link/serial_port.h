// The serial port as each platform drives it, below the operations of serial_link.h: those add
// what every platform shares (the trace of each event) and call these. One definition per
// platform, and one in the test fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/serial_link.h"

namespace zarnek::link::port {

// Opens COM port `portNumber` for exclusive use. `path` gets the device's name; on failure
// `why` says why ("No such file or directory", "held by another program", ...).
bool Open(int portNumber, std::string& path, std::string& why);
// Hands lineSettings to the port. When `modemLines` is given, it is set to whether the port has
// DTR and RTS: asking may cost a call, so only the trace asks.
bool Apply(bool* modemLines);
LinkTimeouts GetTimeouts();
void SetTimeouts(const LinkTimeouts& timeouts);
bool Write(const std::uint8_t* bytes, std::size_t count);
std::size_t Read(std::uint8_t* buffer, std::size_t max);
void Wait(std::uint32_t boundMs);
// True when a port was open.
bool Purge();
// True when a port was open and is closed now.
bool Close();
// Why the device went away ("EIO", "hang-up", ...), or null while it is there.
const char* GoneReason();
// True while the name opened leads to the open device; true where this cannot be told.
bool NameLeadsToOpen();

// POSIX, for a handler of the signals that end the program: gives up exclusive mode and closes
// the port as Close does, leaving the line raw as the run set it, with async-signal-safe calls
// only. Windows, for a thread that ends the program while the one that uses the port is held:
// closes the port.
void ReleaseAtStop();

}  // namespace zarnek::link::port
