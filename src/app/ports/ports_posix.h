// zarnek --list-ports on POSIX over places of the caller's choice: which COM numbers reach a
// device now, and the USB serial adapters with the link that would map each of them.
#pragma once

#include <string>
#include <string_view>

namespace zarnek::app {

// Where the listing looks; the program uses the real places, the tests a tree of their own.
struct PortPlaces {
    std::string configDir;                     // the comN entries
    std::string devDir = "/dev";               // ttyS*, ttyUSB*, ttyACM*, serial/by-id/
    std::string sysTtyDir = "/sys/class/tty";  // ttyS*/type: 0 for a placeholder
    std::string sysCharDir = "/sys/dev/char";  // <major>:<minor>/subsystem: class/tty for a tty
};

// What --list-ports says after a device that this user may not open: who may open it, by its
// mode bits, owner and group (names empty when the system has none for the numbers).
struct DeviceAccess {
    unsigned mode = 0;  // the permission bits
    unsigned uid = 0;
    unsigned gid = 0;
    std::string owner;
    std::string group;
};
// ", no access for this user" and the group to join when the group may read and write the
// device; else who may ("only root may open it"). Nobody is sent to the group root.
std::string NoAccessNote(const DeviceAccess& device);

// The listing, one line each, '\n' after each line. Reads directory entries, links and sysfs
// only: no device is opened, nothing is written. A COM entry reaches a device only when it
// leads to a tty character device.
std::string ListPorts(const PortPlaces& places);

}  // namespace zarnek::app
