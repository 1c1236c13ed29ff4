// zarnek --list-ports: the COM ports that reach a device now, from each system's own places.
#pragma once

#include <string>

namespace zarnek::app {

// One line per port, '\n' after each; reads the system's lists and entries only, opens no port
// and writes nothing. On POSIX the comN entries of the settings directory in force come first.
std::string ListPorts();

}  // namespace zarnek::app
