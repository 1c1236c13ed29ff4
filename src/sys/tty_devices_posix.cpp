// Ttys told from their device numbers: sysfs, the serial drivers' majors, /proc/self/stat.
#include "sys/tty_devices_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace zarnek::sys {

bool IsPtySlave(dev_t device) {
    const unsigned int maj = major(device);
    return maj >= 136 && maj <= 143;
}

bool IsTtyDevice(dev_t device, const char* sysCharDir) {
    if (IsPtySlave(device)) return true;
    const unsigned int maj = major(device);
    std::array<char, 512> entry{};
    std::snprintf(entry.data(), entry.size(), "%s/%u:%u", sysCharDir, maj, minor(device));
    struct stat st {};
    if (lstat(entry.data(), &st) == 0) {
        const std::size_t used = std::strlen(entry.data());
        std::snprintf(entry.data() + used, entry.size() - used, "/subsystem");
        std::array<char, 256> target{};
        const ssize_t n = readlink(entry.data(), target.data(), target.size() - 1);
        if (n <= 0) return false;
        const char* last = std::strrchr(target.data(), '/');
        return std::strcmp(last != nullptr ? last + 1 : target.data(), "tty") == 0;
    }
    // 4: ttyS, 5: tty and console, 166: ttyACM, 188: ttyUSB, 204: low-density serial ports.
    for (const unsigned int tty : {3u, 4u, 5u, 166u, 188u, 204u}) {
        if (maj == tty) return true;
    }
    return false;
}

// The tty_nr field of /proc/self/stat (proc(5): the minor number in bits 31 to 20 and 7 to 0,
// the major in bits 19 to 8).
bool ControllingTerminal(dev_t& device) {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, 512> text{};
    const ssize_t n = read(fd, text.data(), text.size() - 1);
    close(fd);
    if (n <= 0) return false;
    // The command's name in parentheses may hold anything, ')' too: the fields follow the last.
    const char* p = std::strrchr(text.data(), ')');
    if (p == nullptr) return false;
    // state, ppid, pgrp, session, then tty_nr.
    for (int field = 0; field < 5 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
    unsigned long ttyNr = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p)
        ttyNr = ttyNr * 10 + static_cast<unsigned long>(*p - '0');
    if (ttyNr == 0) return false;
    device = makedev((ttyNr >> 8) & 0xFFF, (ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00));
    return true;
}

// /dev/tty (5,0) is whatever terminal the opener has, and /dev/ptmx (5,2, /dev/pts/ptmx too)
// makes a new pseudo-terminal master at each open: frames sent to either reach no terminal of
// the line, and the user's own terminal would be left raw.
const char* NotAPortTerminal(dev_t device) {
    if (device == makedev(5, 0)) return "the controlling terminal (/dev/tty), not a serial port";
    if (device == makedev(5, 2)) return "the pseudo-terminal master clone, not a serial port";
    dev_t own{};
    if (ControllingTerminal(own) && own == device)
        return "the controlling terminal of this program, not a serial port";
    return nullptr;
}

}  // namespace zarnek::sys
