// Ttys that are never a COM port: the process's own terminal and the pseudo-terminal master
// clone. Told from the device numbers, so that neither has to be opened to be refused.
#pragma once

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zarnek::link {

// The device of the process's controlling terminal, from the tty_nr field of /proc/self/stat
// (proc(5): the minor number in bits 31 to 20 and 7 to 0, the major in bits 19 to 8); false
// when there is none or /proc cannot tell.
inline bool ControllingTerminal(dev_t& device) {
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

// Why the character device `device` is no COM port, or null when it may be one. /dev/tty (5,0)
// is whatever terminal the opener has, and /dev/ptmx (5,2, /dev/pts/ptmx too) makes a new
// pseudo-terminal master at each open: frames sent to either reach no terminal of the line,
// and the user's own terminal would be left raw.
inline const char* NotAPortTerminal(dev_t device) {
    if (device == makedev(5, 0)) return "the controlling terminal (/dev/tty), not a serial port";
    if (device == makedev(5, 2)) return "the pseudo-terminal master clone, not a serial port";
    dev_t own{};
    if (ControllingTerminal(own) && own == device)
        return "the controlling terminal of this program, not a serial port";
    return nullptr;
}

}  // namespace zarnek::link
