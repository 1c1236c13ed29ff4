/* Turnaround limit of a pty: a minimal stop-and-wait exchange in C, for the transfer benchmark.
 *
 *   pingpong serve                 a terminal on a new pty: prints "pty: PATH", answers "ACK\r"
 *                                  to every frame that ends with CR, until it is killed
 *   pingpong send PATH FILE        the PC: opens PATH raw, sends the greeting, every line of
 *                                  FILE as a record and the end marker, each after the "ACK\r"
 *                                  of the one before; prints "frames=N seconds=S"
 *   pingpong pair FILE             both, the terminal in a child process that ends with it
 *
 * Both sides block in poll() and move each frame with one write(): nothing but the two context
 * switches and the pty's own hand-over per exchange. "send" also runs against zarnek-termsim,
 * which accepts its records, to separate the simulator's share from the program's. */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void die(const char *what) {
    perror(what);
    exit(1);
}

static void make_raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) die("tcgetattr");
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    if (tcsetattr(fd, TCSANOW, &t) != 0) die("tcsetattr");
}

static void write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) die("write");
        p += w;
        n -= (size_t)w;
    }
}

/* Waits for input and reads what is there; 0 on hang-up. */
static ssize_t read_some(int fd, unsigned char *buf, size_t max) {
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        ssize_t r = read(fd, buf, max);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return 0;
    }
}

static int open_terminal(char *path, size_t size) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
    const char *name = ptsname(master);
    if (!name) die("ptsname");
    snprintf(path, size, "%s", name);
    /* An fd of our own on the slave: the pty stays up however often the other side opens it. */
    int slave = open(path, O_RDWR | O_NOCTTY);
    if (slave < 0) die("open slave");
    make_raw(slave);
    return master;
}

static int serve(int master) {
    unsigned char buf[4096];
    static const unsigned char ack[] = {'A', 'C', 'K', '\r'};
    for (;;) {
        ssize_t r = read_some(master, buf, sizeof buf);
        if (r == 0) return 0;
        for (ssize_t i = 0; i < r; ++i) {
            if (buf[i] == '\r') write_all(master, ack, sizeof ack);
        }
    }
}

static void exchange(int fd, const unsigned char *frame, size_t n) {
    unsigned char reply[16];
    size_t held = 0;
    write_all(fd, frame, n);
    while (held == 0 || reply[held - 1] != '\r') {
        ssize_t r = read_some(fd, reply + held, sizeof reply - held);
        if (r == 0) {
            fprintf(stderr, "pingpong: the terminal hung up\n");
            exit(1);
        }
        held += (size_t)r;
        if (held == sizeof reply) held = 0;
    }
}

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* The file's records as the program frames them: data, high and low byte of the sum (CR sent
 * as 0x0E), CR. */
static int send_file(const char *path, const char *file) {
    FILE *in = fopen(file, "rb");
    if (!in) die(file);
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) die(path);
    make_raw(fd);
    unsigned char rec[256];
    size_t n = 0;
    unsigned sum = 0;
    long frames = 0;
    double t0 = now_s();
    exchange(fd, (const unsigned char *)"VORTAN\r", 7);
    ++frames;
    int c;
    while ((c = getc(in)) != EOF) {
        if (c == '\n') continue;
        if (c != '\r') {
            if (n == 253) {
                fprintf(stderr, "pingpong: a line longer than 253 bytes\n");
                return 1;
            }
            rec[n++] = (unsigned char)c;
            sum += (unsigned)c;
            continue;
        }
        unsigned h = (sum >> 8) & 0xFF, l = sum & 0xFF;
        rec[n++] = (unsigned char)(h == 0x0D ? 0x0E : h);
        rec[n++] = (unsigned char)(l == 0x0D ? 0x0E : l);
        rec[n++] = '\r';
        exchange(fd, rec, n);
        ++frames;
        n = 0;
        sum = 0;
    }
    exchange(fd, (const unsigned char *)"OVER\r", 5);
    ++frames;
    double secs = now_s() - t0;
    printf("frames=%ld seconds=%.6f\n", frames, secs);
    fclose(in);
    close(fd);
    return 0;
}

int main(int argc, char **argv) {
    char path[256];
    if (argc == 2 && strcmp(argv[1], "serve") == 0) {
        int master = open_terminal(path, sizeof path);
        printf("pty: %s\n", path);
        fflush(stdout);
        return serve(master);
    }
    if (argc == 4 && strcmp(argv[1], "send") == 0) return send_file(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "pair") == 0) {
        int master = open_terminal(path, sizeof path);
        pid_t child = fork();
        if (child < 0) die("fork");
        if (child == 0) _exit(serve(master));
        close(master);
        int rc = send_file(path, argv[2]);
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
        return rc;
    }
    fprintf(stderr, "usage: pingpong serve | send PATH FILE | pair FILE\n");
    return 2;
}
