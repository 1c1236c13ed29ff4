/* The ping-pong's PC side as a Win32 program: the turnaround limit of a COM port under Wine.
 *
 *   pingpong_win32.exe PORT FILE [zarnek | switching]
 *       sends the greeting, every line of FILE as a record and the end marker on COM PORT, each
 *       after the "ACK\r" of the one before; prints "frames=N seconds=S"
 *
 * One WriteFile per frame, then one-byte ReadFile calls that return as soon as a byte has come
 * (ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD): under Wine a larger read
 * waits out the whole constant unless it can be filled at once. With "zarnek" it makes the
 * calls of zarnek.exe's exchange instead: PurgeComm, WriteFile, the one-byte wait, then
 * ClearCommError and one ReadFile of what it reports queued, which never waits. With
 * "switching" it makes the calls of the earlier exchange: PurgeComm, WriteFile, the one-byte
 * wait between two SetCommTimeouts, then reads of up to three bytes that never wait.
 * Run it against "pingpong serve" or zarnek-termsim. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void die(const char *what) {
    fprintf(stderr, "pingpong_win32: %s failed: error %lu\n", what, GetLastError());
    exit(1);
}

static int likeZarnek = 0, switching = 0;
static COMMTIMEOUTS waitForByte = {MAXDWORD, MAXDWORD, 3000, 5, 50};
static COMMTIMEOUTS neverWait = {MAXDWORD, 0, 0, 5, 50};

static void exchange_switching(HANDLE port, const unsigned char *frame, DWORD n) {
    DWORD done = 0;
    PurgeComm(port, PURGE_RXCLEAR);
    if (!WriteFile(port, frame, n, &done, NULL) || done != n) die("WriteFile");
    unsigned char chunk[3];
    DWORD pending = 0; /* a byte that the wait took: the next read of three delivers it first */
    int mustWait = 1;
    for (;;) {
        if (mustWait) {
            DWORD got = 0;
            SetCommTimeouts(port, &waitForByte);
            if (!ReadFile(port, chunk, 1, &got, NULL)) die("ReadFile");
            SetCommTimeouts(port, &neverWait);
            if (got == 0) {
                fprintf(stderr, "pingpong_win32: no reply\n");
                exit(1);
            }
            pending = 1;
        }
        DWORD got = 0;
        if (!ReadFile(port, chunk + pending, 3 - pending, &got, NULL)) die("ReadFile");
        got += pending;
        pending = 0;
        if (got > 0 && chunk[got - 1] == '\r') return;
        mustWait = got == 0;
    }
}

/* The calls of zarnek.exe's exchange: the waiting time-outs stay on the port, the one-byte read
 * waits, and the rest of the reply is read in one call sized by what the driver holds. */
static void exchange_sized(HANDLE port, const unsigned char *frame, DWORD n) {
    DWORD done = 0;
    PurgeComm(port, PURGE_RXCLEAR);
    if (!WriteFile(port, frame, n, &done, NULL) || done != n) die("WriteFile");
    unsigned char held[64];
    DWORD count = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(port, held + count, 1, &got, NULL)) die("ReadFile");
        if (got == 0) {
            fprintf(stderr, "pingpong_win32: no reply\n");
            exit(1);
        }
        count += got;
        DWORD errors = 0;
        COMSTAT status;
        if (!ClearCommError(port, &errors, &status)) die("ClearCommError");
        DWORD want = status.cbInQue < sizeof held - count ? status.cbInQue : sizeof held - count;
        if (want > 0) {
            if (!ReadFile(port, held + count, want, &got, NULL)) die("ReadFile");
            count += got;
        }
        if (held[count - 1] == '\r') return;
        if (count == sizeof held) count = 0;
    }
}

static void exchange(HANDLE port, const unsigned char *frame, DWORD n) {
    if (switching) {
        exchange_switching(port, frame, n);
        return;
    }
    if (likeZarnek) {
        exchange_sized(port, frame, n);
        return;
    }
    DWORD done = 0;
    if (!WriteFile(port, frame, n, &done, NULL) || done != n) die("WriteFile");
    unsigned char c = 0;
    do {
        DWORD got = 0;
        if (!ReadFile(port, &c, 1, &got, NULL)) die("ReadFile");
        if (got == 0) {
            fprintf(stderr, "pingpong_win32: no reply\n");
            exit(1);
        }
    } while (c != '\r');
}

int main(int argc, char **argv) {
    if (argc != 3 &&
        !(argc == 4 && (strcmp(argv[3], "zarnek") == 0 || strcmp(argv[3], "switching") == 0))) {
        fprintf(stderr, "usage: pingpong_win32.exe PORT FILE [zarnek | switching]\n");
        return 2;
    }
    likeZarnek = argc == 4 && strcmp(argv[3], "zarnek") == 0;
    switching = argc == 4 && strcmp(argv[3], "switching") == 0;
    char name[16];
    snprintf(name, sizeof name, "\\\\.\\COM%d", atoi(argv[1]));
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port == INVALID_HANDLE_VALUE) die("CreateFileA");
    DCB dcb = {0};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    if (!SetCommState(port, &dcb)) die("SetCommState");
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 3000, 0, 0};
    if (!SetCommTimeouts(port, &t)) die("SetCommTimeouts");
    FILE *in = fopen(argv[2], "rb");
    if (!in) die("fopen");

    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    long frames = 0;
    exchange(port, (const unsigned char *)"VORTAN\r", 7);
    ++frames;
    unsigned char rec[256];
    DWORD n = 0;
    unsigned sum = 0;
    int c;
    while ((c = getc(in)) != EOF) {
        if (c == '\n') continue;
        if (c != '\r') {
            if (n == 253) {
                fprintf(stderr, "pingpong_win32: a line longer than 253 bytes\n");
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
        exchange(port, rec, n);
        ++frames;
        n = 0;
        sum = 0;
    }
    exchange(port, (const unsigned char *)"OVER\r", 5);
    ++frames;
    QueryPerformanceCounter(&t1);
    printf("frames=%ld seconds=%.6f\n", frames,
           (double)(t1.QuadPart - t0.QuadPart) / (double)freq.QuadPart);
    fclose(in);
    CloseHandle(port);
    return 0;
}
