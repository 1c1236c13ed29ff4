/* What each Win32 comm call costs on a COM port: under Wine every one of them is a round trip
 * through the wineserver, and an exchange of zarnek.exe makes seven of them.
 *
 *   comm_call_cost_win32.exe PORT         5000 calls of each kind on COM PORT (a pty with a peer
 *                                         that reads, e.g. "pingpong serve"); prints microseconds
 *                                         per call
 *   comm_call_cost_win32.exe PORT reads   how long reads take with the waiting time-outs
 *                                         (MAXDWORD, MAXDWORD, 250 ms) when fewer, as many or no
 *                                         bytes are queued, against "pingpong serve", which
 *                                         answers "ACK\r" to every CR */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static LARGE_INTEGER freq;

static double micros(LARGE_INTEGER a, LARGE_INTEGER b, int n) {
    return (double)(b.QuadPart - a.QuadPart) * 1e6 / (double)freq.QuadPart / n;
}

/* One ReadFile of `n` bytes: what it got and how long it took. */
static void timed_read(HANDLE h, const char *what, DWORD n) {
    unsigned char buf[64];
    DWORD got = 0;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    BOOL ok = ReadFile(h, buf, n, &got, NULL);
    QueryPerformanceCounter(&t1);
    printf("%-44s ok=%d got=%lu %8.2f ms\n", what, ok, got, micros(t0, t1, 1) / 1000);
}

/* Asks the peer for its "ACK\r" and gives it time to arrive. */
static void ask(HANDLE h, int settle) {
    DWORD done;
    WriteFile(h, "X\r", 2, &done, NULL);
    if (settle) Sleep(50);
}

static int reads(HANDLE h) {
    COMMTIMEOUTS wait = {MAXDWORD, MAXDWORD, 250, 5, 50};
    SetCommTimeouts(h, &wait);
    PurgeComm(h, PURGE_RXCLEAR);
    ask(h, 1);
    timed_read(h, "read of 16, 4 queued", 16);
    ask(h, 1);
    timed_read(h, "read of 4, 4 queued", 4);
    PurgeComm(h, PURGE_RXCLEAR);
    ask(h, 1);
    timed_read(h, "read of 3, 4 queued", 3);
    timed_read(h, "read of 3, 1 queued", 3);
    ask(h, 0);
    timed_read(h, "read of 1, reply on its way", 1);
    DWORD errors;
    COMSTAT status;
    ClearCommError(h, &errors, &status);
    printf("ClearCommError after it: %lu queued\n", status.cbInQue);
    timed_read(h, "read of what ClearCommError reported", status.cbInQue);
    timed_read(h, "read of 1, nothing coming", 1);
    ask(h, 0);
    timed_read(h, "read of 16, reply on its way", 16);
    COMMTIMEOUTS interval = {2, 0, 250, 5, 50};
    SetCommTimeouts(h, &interval);
    ask(h, 0);
    timed_read(h, "interval 2 ms: read of 16, reply on its way", 16);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2 && !(argc == 3 && strcmp(argv[2], "reads") == 0)) {
        fprintf(stderr, "usage: comm_call_cost_win32.exe PORT [reads]\n");
        return 2;
    }
    char name[16];
    snprintf(name, sizeof name, "\\\\.\\COM%d", atoi(argv[1]));
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "comm_call_cost_win32: %s does not open: error %lu\n", name,
                GetLastError());
        return 1;
    }
    /* The two sets of time-outs that the program switches between around each wait. */
    COMMTIMEOUTS wait = {MAXDWORD, MAXDWORD, 3000, 5, 50};
    COMMTIMEOUTS nowait = {MAXDWORD, 0, 0, 5, 50};
    const int n = 5000;
    LARGE_INTEGER t0, t1;
    QueryPerformanceFrequency(&freq);
    if (argc == 3) return reads(h);

    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) SetCommTimeouts(h, (i & 1) ? &wait : &nowait);
    QueryPerformanceCounter(&t1);
    printf("SetCommTimeouts        %6.1f us\n", micros(t0, t1, n));
    SetCommTimeouts(h, &nowait);

    COMMTIMEOUTS got_t;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) GetCommTimeouts(h, &got_t);
    QueryPerformanceCounter(&t1);
    printf("GetCommTimeouts        %6.1f us\n", micros(t0, t1, n));

    unsigned char buf[3];
    DWORD got;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) ReadFile(h, buf, sizeof buf, &got, NULL);
    QueryPerformanceCounter(&t1);
    printf("ReadFile, nothing there %5.1f us\n", micros(t0, t1, n));

    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) WriteFile(h, "x", 1, &got, NULL);
    QueryPerformanceCounter(&t1);
    printf("WriteFile, one byte    %6.1f us\n", micros(t0, t1, n));

    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) PurgeComm(h, PURGE_RXCLEAR);
    QueryPerformanceCounter(&t1);
    printf("PurgeComm              %6.1f us\n", micros(t0, t1, n));

    DWORD errors;
    COMSTAT status;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) ClearCommError(h, &errors, &status);
    QueryPerformanceCounter(&t1);
    printf("ClearCommError         %6.1f us\n", micros(t0, t1, n));

    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) (void)GetTickCount();
    QueryPerformanceCounter(&t1);
    printf("GetTickCount           %6.3f us\n", micros(t0, t1, n));
    CloseHandle(h);
    return 0;
}
