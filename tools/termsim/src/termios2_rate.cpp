// Reads a line rate that was set through termios2 (BOTHER), which speed codes cannot express.
// Kept apart because the kernel's termbits header clashes with <termios.h>.
#include "termios2_rate.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace zarnek::termsim {

std::uint64_t termios2_output_rate([[maybe_unused]] int fd) {
#if defined(TCGETS2)
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) == 0) {
        return t.c_ospeed;
    }
#endif
    return 0;
}

}  // namespace zarnek::termsim
