/* What the driver suite needs inside the guest and busybox lacks, linked statically:
 *
 *   guest-helper asuser UID PROGRAM ARGS...   run PROGRAM as UID (group UID, no others)
 *   guest-helper line DEVICE                  the line settings of DEVICE, one line of words
 *   guest-helper cooked DEVICE                give DEVICE the kernel's line settings of a port
 *                                             not opened since boot (canonical, echo)
 *   guest-helper watch DEVICE OUT PROGRAM ARGS...
 *       run PROGRAM and, while it runs, take its own descriptor of DEVICE (pidfd_getfd: no
 *       second open, which would raise DTR and RTS itself) and sample DTR and RTS on it with
 *       TIOCMGET; also its low-latency flag (TIOCGSERIAL) and, for a USB adapter, the
 *       latency_timer of sysfs. OUT gets one line per change; the exit status is PROGRAM's.
 *   guest-helper send DEVICE RATE FILE         a minimal sender for the benchmark: the same
 *       frames as the program (the file's lines as records), each followed by a wait for its
 *       reply's CR, in raw mode at RATE; prints the wall time in ms.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static int as_user(char** argv) {
    const uid_t uid = (uid_t)atoi(argv[0]);
    if (setgroups(0, NULL) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
        perror("asuser");
        return 100;
    }
    execv(argv[1], argv + 1);
    perror("asuser: exec");
    return 100;
}

static int line(const char* device) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(device);
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        perror("tcgetattr");
        return 1;
    }
    static const struct {
        speed_t code;
        int rate;
    } speeds[] = {{B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                  {B57600, 57600}, {B115200, 115200}, {B0, 0}};
    int rate = -1;
    for (size_t i = 0; i < sizeof speeds / sizeof speeds[0]; ++i) {
        if (cfgetospeed(&t) == speeds[i].code) rate = speeds[i].rate;
    }
    struct serial_struct ss;
    const int low = ioctl(fd, TIOCGSERIAL, &ss) == 0 ? (ss.flags & ASYNC_LOW_LATENCY) != 0 : -1;
    int excl = -1;
    (void)ioctl(fd, TIOCGEXCL, &excl);
    printf("speed=%d icanon=%d echo=%d isig=%d icrnl=%d ixon=%d opost=%d cs8=%d parenb=%d "
           "crtscts=%d clocal=%d hupcl=%d vmin=%d vtime=%d lowlatency=%d exclusive=%d\n",
           rate, !!(t.c_lflag & ICANON), !!(t.c_lflag & ECHO), !!(t.c_lflag & ISIG),
           !!(t.c_iflag & ICRNL), !!(t.c_iflag & IXON), !!(t.c_oflag & OPOST),
           (t.c_cflag & CSIZE) == CS8, !!(t.c_cflag & PARENB), !!(t.c_cflag & CRTSCTS),
           !!(t.c_cflag & CLOCAL), !!(t.c_cflag & HUPCL), t.c_cc[VMIN], t.c_cc[VTIME], low, excl);
    close(fd);
    return 0;
}

static int cooked(const char* device) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(device);
        return 1;
    }
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const int r = tcsetattr(fd, TCSANOW, &t);
    close(fd);
    return r == 0 ? 0 : 1;
}

/* The descriptor of `pid` that is open on the device `rdev`, or -1. */
static int find_fd(pid_t pid, dev_t rdev) {
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", (int)pid);
    DIR* d = opendir(dir);
    if (d == NULL) return -1;
    int found = -1;
    struct dirent* e;
    while (found < 0 && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char path[320];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        struct stat st;
        if (stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
            found = atoi(e->d_name);
        }
    }
    closedir(d);
    return found;
}

static int read_number(const char* path) {
    char buf[32] = {0};
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? atoi(buf) : -1;
}

static int watch(char** argv) {
    const char* device = argv[0];
    FILE* out = fopen(argv[1], "w");
    struct stat dev;
    if (out == NULL || stat(device, &dev) != 0) {
        perror("watch");
        return 100;
    }
    /* ttyUSB0 -> /sys/bus/usb-serial/devices/ttyUSB0/latency_timer */
    char latency_path[160];
    const char* base = strrchr(device, '/');
    snprintf(latency_path, sizeof latency_path, "/sys/bus/usb-serial/devices/%s/latency_timer",
             base != NULL ? base + 1 : device);
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    const int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    int fd = -1;
    int last_bits = -1;
    int last_low = -2;
    int last_latency = -2;
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) break;
        if (fd < 0 && pidfd >= 0) {
            const int theirs = find_fd(child, dev.st_rdev);
            if (theirs >= 0) {
                fd = (int)syscall(SYS_pidfd_getfd, pidfd, theirs, 0);
                if (fd >= 0) fprintf(out, "%.3f taken fd=%d\n", now_ms() - start, theirs);
            }
        }
        if (fd >= 0) {
            int bits = 0;
            if (ioctl(fd, TIOCMGET, &bits) == 0) {
                bits &= TIOCM_DTR | TIOCM_RTS;
                if (bits != last_bits) {
                    fprintf(out, "%.3f lines dtr=%d rts=%d\n", now_ms() - start,
                            !!(bits & TIOCM_DTR), !!(bits & TIOCM_RTS));
                    last_bits = bits;
                }
            }
            struct serial_struct ss;
            const int low =
                ioctl(fd, TIOCGSERIAL, &ss) == 0 ? (ss.flags & ASYNC_LOW_LATENCY) != 0 : -1;
            if (low != last_low) {
                fprintf(out, "%.3f lowlatency=%d\n", now_ms() - start, low);
                last_low = low;
            }
            const int latency = read_number(latency_path);
            if (latency != last_latency) {
                fprintf(out, "%.3f latency_timer=%d\n", now_ms() - start, latency);
                last_latency = latency;
            }
        }
        struct timespec pause = {0, 200000};
        nanosleep(&pause, NULL);
    }
    if (fd >= 0) close(fd);
    fprintf(out, "%.3f exit status=%d\n", now_ms() - start,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Writes all of `len` bytes, then waits until the reply's CR has come (or 3 s). */
static int exchange(int fd, const unsigned char* frame, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t w = write(fd, frame + done, len - done);
        if (w > 0) done += (size_t)w;
        else if (w < 0 && errno != EAGAIN && errno != EINTR) return -1;
    }
    const double until = now_ms() + 3000;
    for (;;) {
        unsigned char buf[16];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0 && buf[r - 1] == '\r') return 0;
        if (now_ms() > until) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        (void)poll(&p, 1, 100);
    }
}

static int send_file(char** argv) {
    const int fd = open(argv[0], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[0]);
        return 1;
    }
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const int rate = atoi(argv[1]);
    const speed_t code = rate == 115200 ? B115200
                         : rate == 57600 ? B57600
                         : rate == 38400 ? B38400
                         : rate == 19200 ? B19200
                                         : B9600;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    FILE* in = fopen(argv[2], "rb");
    if (in == NULL) {
        perror(argv[2]);
        return 1;
    }
    const double start = now_ms();
    int failed = exchange(fd, (const unsigned char*)"VORTAN\r", 7);
    char text[300];
    while (!failed && fgets(text, sizeof text, in) != NULL) {
        size_t n = strcspn(text, "\r\n");
        unsigned sum = 0;
        for (size_t i = 0; i < n; ++i) sum += (unsigned char)text[i];
        unsigned char hi = (unsigned char)(sum >> 8), lo = (unsigned char)sum;
        text[n] = (char)(hi == 0x0D ? 0x0E : hi);
        text[n + 1] = (char)(lo == 0x0D ? 0x0E : lo);
        text[n + 2] = '\r';
        failed = exchange(fd, (const unsigned char*)text, n + 3);
    }
    if (!failed) failed = exchange(fd, (const unsigned char*)"OVER\r", 5);
    printf("sent ok=%d wall_ms=%.3f\n", !failed, now_ms() - start);
    fclose(in);
    close(fd);
    return failed ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "asuser") == 0) return as_user(argv + 2);
    if (argc == 3 && strcmp(argv[1], "line") == 0) return line(argv[2]);
    if (argc == 3 && strcmp(argv[1], "cooked") == 0) return cooked(argv[2]);
    if (argc >= 5 && strcmp(argv[1], "watch") == 0) return watch(argv + 2);
    if (argc == 5 && strcmp(argv[1], "send") == 0) return send_file(argv + 2);
    fprintf(stderr, "usage: guest-helper asuser UID PROGRAM ARGS... | line DEVICE | cooked DEVICE |\n"
                    "       watch DEVICE OUT PROGRAM ARGS... | send DEVICE RATE FILE\n");
    return 2;
}
