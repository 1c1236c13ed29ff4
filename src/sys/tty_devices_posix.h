// What a character device is, told from its device numbers alone, so that nothing is opened
// (opening a serial port raises its modem lines): a tty, a pty slave, or a tty that is never a
// COM port.
#pragma once

#include <sys/types.h>

namespace zarnek::sys {

// Unix98 pty slaves (/dev/pts/N): the majors 136 to 143.
bool IsPtySlave(dev_t device);

// True for a tty: a kernel tty driver registers its devices under `sysCharDir`
// (<major>:<minor>/subsystem leads to class/tty); pty slaves are not registered there; without
// an entry, the majors of the serial drivers decide.
bool IsTtyDevice(dev_t device, const char* sysCharDir = "/sys/dev/char");

// The device of the process's controlling terminal, from /proc/self/stat; false when there is
// none or /proc cannot tell.
bool ControllingTerminal(dev_t& device);

// Why the character device `device` is no COM port, or null when it may be one: /dev/tty,
// /dev/ptmx and the process's own controlling terminal.
const char* NotAPortTerminal(dev_t device);

}  // namespace zarnek::sys
