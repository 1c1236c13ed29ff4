/* What each Win32 comm call costs on a COM port: under Wine every one of them is a round trip
 * through the wineserver, and an exchange of zarnek.exe makes seven of them.
 *
 *   comm_call_cost_win32.exe PORT   5000 calls of each kind on COM PORT (a pty with a peer that
 *                                   reads, e.g. "pingpong serve"); prints microseconds per call */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static LARGE_INTEGER freq;

static double micros(LARGE_INTEGER a, LARGE_INTEGER b, int n) {
    return (double)(b.QuadPart - a.QuadPart) * 1e6 / (double)freq.QuadPart / n;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: comm_call_cost_win32.exe PORT\n");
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
