// --list-ports on Windows: the COM ports that exist now, from the system's own lists.
#pragma once

#include <string>

namespace zarnek::app {

// One line per port, "COMn" with the friendly name or device behind it where the system has
// one ("COM5  USB Serial Port"), '\n' after each; reads the lists only, opens no port.
std::string ListPorts();

}  // namespace zarnek::app
