// zarnek --list-ports on POSIX: which COM numbers reach a device now, and the USB serial
// adapters with the link that would map each of them.
#pragma once

#include <string>

namespace zarnek::app {

// Where the listing looks; the program uses the real places, the tests a tree of their own.
struct PortPlaces {
    std::string configDir;                     // the comN entries
    std::string devDir = "/dev";               // ttyS*, ttyUSB*, ttyACM*, serial/by-id/
    std::string sysTtyDir = "/sys/class/tty";  // ttyS*/type: 0 for a placeholder
};

// The listing, one line each, '\n' after each line. Reads directory entries and links only:
// no device is opened, nothing is written.
std::string ListPorts(const PortPlaces& places);

// Prints the listing for the settings directory in force; returns the exit status, 0.
int RunListPorts();

}  // namespace zarnek::app
