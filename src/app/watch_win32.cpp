// --watch on Windows: one process per port in the --ports command's job object, a thread per
// port reading its pipe, each port started again when its run ends; a window with one row per
// port and a Stop button (none with --quiet); Ctrl-C, Ctrl-Break, a closed console, log-off and
// shutdown end it too. The main thread only waits: for a stop, a restart that is due, or (with
// the window) its messages.
#include <windows.h>
// The common controls build on the types that windows.h declares.
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "app/many_ports.h"
#include "app/many_ports_win32.h"
#include "app/notices.h"
#include "app/run_log.h"
#include "app/service_win32.h"
#include "app/version.h"
#include "app/watch.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"
#include "ui/instance_win32.h"

namespace zarnek::app {

namespace {

constexpr int kListId = 1001;
constexpr int kStopId = 1002;
constexpr const char* kWindowClass = "ZarnekWatch";
// The numbers a stop is told by, as the signals that a POSIX watch would get: Ctrl-C is an
// interrupt, Ctrl-Break a break, a closed console, log-off and shutdown a termination.
constexpr int kInterrupt = 2;
constexpr int kBreak = 21;
constexpr int kTerminate = 15;
// How long the ports' runs have, after their inputs are closed, to stop as a run is stopped
// before the job ends them outright (ms).
constexpr DWORD kStopGraceMs = 5000;

struct Slot {
    std::size_t index = 0;
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
    HANDLE input = nullptr;  // the write end of the run's standard input: closed, it stops
    bool running = false;
    DWORD restartAt = 0;   // tick count at which an ended run is started again
    bool started = false;  // service hook: its run has started at least once
};

CRITICAL_SECTION lock;
HANDLE stopEvent = nullptr;  // set once the watch is to stop
HANDLE wakeEvent = nullptr;  // set whenever a port's state moves or its run ends
volatile LONG stopping = 0;
volatile LONG stopCode = 0;  // the number of the stop; 0 for the window's Stop
bool changed = true;
bool quietWatch = false;  // --quiet: nothing is shown, on a console neither
std::vector<Slot>* slots = nullptr;

void RequestStop(int code) {
    if (InterlockedCompareExchange(&stopping, 1, 0) == 0) {
        InterlockedExchange(&stopCode, code);
        SetEvent(stopEvent);
    }
}

// Service hook: every port's run has started (told once).
bool runsStartedTold = false;

void TellRunsStarted() {
    if (runsStartedTold || watchRunsStarted == nullptr) return;
    for (const Slot& slot : *slots) {
        if (!slot.started) return;
    }
    runsStartedTold = true;
    watchRunsStarted();
}

// Runs on a thread of its own that the system starts for the event: the watch is stopped by
// the main thread. For a closed console, log-off and shutdown the process ends as soon as this
// returns, so it never does: the main thread ends the process once every port's run has ended
// and the stop line is written (the system ends it after a few seconds anyway).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            RequestStop(kInterrupt);
            return TRUE;
        case CTRL_BREAK_EVENT:
            RequestStop(kBreak);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RequestStop(kTerminate);
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

void ShowText(const WatchedPort& port, std::string_view line) {
    // A console or a redirect sees every port's own text behind its port; else the log has it.
    if (quietWatch || !sys::StreamAvailable(sys::Stream::Err)) return;
    if (line.substr(0, kProgramTitle.size()) == kProgramTitle) return;
    sys::WriteStream(sys::Stream::Err,
                     "COM" + std::to_string(port.port) + ": " + std::string(line) + "\n");
}

void ShowEnded(const WatchedPort& port) {
    if (!quietWatch && sys::StreamAvailable(sys::Stream::Err)) {
        sys::WriteStream(sys::Stream::Err, FormatWatchEndedLine(port) + "\n");
    }
}

DWORD WINAPI FollowOne(void* arg) {
    Slot& slot = *static_cast<Slot*>(arg);
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once the run, the only holder of the write end,
    // has ended.
    while (ReadFile(slot.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        EnterCriticalSection(&lock);
        WatchedPort& port = watchCommand.ports[slot.index];
        if (TakeWatchOutput(port, std::string_view(buffer, n), LogStamp(), ShowText, ShowEnded)) {
            changed = true;
        }
        LeaveCriticalSection(&lock);
        SetEvent(wakeEvent);
    }
    CloseHandle(slot.pipe);
    WaitForSingleObject(slot.process, INFINITE);
    DWORD code = kRunNotStarted;
    GetExitCodeProcess(slot.process, &code);
    CloseHandle(slot.process);
    EnterCriticalSection(&lock);
    WatchedPort& port = watchCommand.ports[slot.index];
    if (!port.partial.empty()) TakeWatchOutput(port, "\n", LogStamp(), ShowText, ShowEnded);
    slot.running = false;
    if (stopping == 0) {
        // A port's run ends only when something went wrong with it: it is started again an
        // --every later, so that one that fails at once cannot spin.
        ++port.restarts;
        port.state = WatchState::Starting;
        slot.restartAt = GetTickCount() + static_cast<DWORD>(watchCommand.every) * 1000u;
        if (RunLogOpen()) {
            AppendRunLogLine(
                FormatWatchRestartLine(LogStamp(), kVersion, port.port, static_cast<int>(code)));
        }
    }
    changed = true;
    LeaveCriticalSection(&lock);
    SetEvent(wakeEvent);
    return 0;
}

struct Starter {
    std::wstring program;
    HANDLE job = nullptr;
    const std::vector<std::vector<std::string>>* words = nullptr;

    // Starts slot i's run and the thread that follows it; false (and a restart an --every
    // later) when either could not be made.
    void Start(Slot& slot) {
        HANDLE process = nullptr;
        HANDLE pipe = nullptr;
        EnterCriticalSection(&lock);
        slot.running = false;
        LeaveCriticalSection(&lock);
        if (slot.input != nullptr) CloseHandle(slot.input);
        slot.input = nullptr;
        // The run's standard input is a pipe of its own that only this command writes to: its
        // end tells the run to stop. The read end is inherited by this run alone (runs are
        // started one at a time, here), the write end by none.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
            slot.restartAt = GetTickCount() + static_cast<DWORD>(watchCommand.every) * 1000u;
            return;
        }
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        const bool started =
            StartPortProcess(program, (*words)[slot.index], job, readEnd, process, pipe);
        CloseHandle(readEnd);
        if (!started) {
            CloseHandle(writeEnd);
            slot.restartAt = GetTickCount() + static_cast<DWORD>(watchCommand.every) * 1000u;
            return;
        }
        slot.input = writeEnd;
        slot.started = true;
        slot.process = process;
        slot.pipe = pipe;
        EnterCriticalSection(&lock);
        slot.running = true;
        LeaveCriticalSection(&lock);
        HANDLE thread = CreateThread(nullptr, kThreadStack, FollowOne, &slot,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            TerminateProcess(process, kRunNotStarted);
            CloseHandle(pipe);
            CloseHandle(process);
            EnterCriticalSection(&lock);
            slot.running = false;
            LeaveCriticalSection(&lock);
            slot.restartAt = GetTickCount() + static_cast<DWORD>(watchCommand.every) * 1000u;
        } else {
            CloseHandle(thread);
        }
    }
};

// ms until the next restart is due (0: one is due now), or INFINITE for none.
DWORD NextRestartMs() {
    DWORD wait = INFINITE;
    const DWORD now = GetTickCount();
    EnterCriticalSection(&lock);
    for (const Slot& slot : *slots) {
        if (slot.running) continue;
        const LONG left = static_cast<LONG>(slot.restartAt - now);
        const DWORD ms = left <= 0 ? 0 : static_cast<DWORD>(left);
        if (wait == INFINITE || ms < wait) wait = ms;
    }
    LeaveCriticalSection(&lock);
    return wait;
}

void StartDue(Starter& starter) {
    const DWORD now = GetTickCount();
    for (Slot& slot : *slots) {
        EnterCriticalSection(&lock);
        const bool due = !slot.running && static_cast<LONG>(slot.restartAt - now) <= 0;
        LeaveCriticalSection(&lock);
        if (due && stopping == 0) starter.Start(slot);
    }
}

bool AnyRunning() {
    EnterCriticalSection(&lock);
    bool any = false;
    for (const Slot& slot : *slots) any = any || slot.running;
    LeaveCriticalSection(&lock);
    return any;
}

LRESULT CALLBACK WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == kStopId) RequestStop(0);
            return 0;
        case WM_CLOSE:
            // The window's close box is its Stop.
            RequestStop(0);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends once this returns: every port's run ends with the job.
            if (wParam != 0) RequestStop(kTerminate);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The window: a list view with one row per port (port, state, last download, completed,
// failed) and a Stop button under it.
struct Window {
    HWND window = nullptr;
    HWND list = nullptr;

    void Open() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = WatchWindowProc;
        windowClass.hInstance = ui::instanceHandle;
        windowClass.hIcon = LoadIconA(ui::instanceHandle, "ZARNEK");
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassA(&windowClass);
        const std::string caption = "Watch (" + std::string(kProgramTitle) + ")";
        constexpr int kWidth = 720;
        constexpr int kHeight = 320;
        window = CreateWindowExA(0, kWindowClass, caption.c_str(),
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                 (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
                                 (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight,
                                 nullptr, nullptr, ui::instanceHandle, nullptr);
        if (window == nullptr) return;
        RECT client{};
        GetClientRect(window, &client);
        list = CreateWindowExA(
            WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
            WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, 8, 8,
            client.right - 16, client.bottom - 56, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), ui::instanceHandle, nullptr);
        CreateWindowExA(0, "BUTTON", "Stop", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        client.right - 96, client.bottom - 40, 88, 30, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStopId)), ui::instanceHandle,
                        nullptr);
        const struct {
            const char* title;
            int width;
        } columns[] = {{"Port", 60},
                       {"State", 230},
                       {"Last download", 250},
                       {"Completed", 75},
                       {"Failed", 60}};
        for (int i = 0; i < 5; ++i) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = const_cast<char*>(columns[i].title);
            column.cx = columns[i].width;
            SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&column));
        }
        for (std::size_t i = 0; i < watchCommand.ports.size(); ++i) {
            const std::string port = "COM" + std::to_string(watchCommand.ports[i].port);
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = const_cast<char*>(port.c_str());
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }

    void SetCell(int row, int column, const std::string& text) {
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = const_cast<char*>(text.c_str());
        SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }

    void Update() {
        if (list == nullptr) return;
        for (std::size_t i = 0; i < watchCommand.ports.size(); ++i) {
            const WatchedPort& port = watchCommand.ports[i];
            const int row = static_cast<int>(i);
            SetCell(row, 1, WatchStateText(port));
            SetCell(row, 2,
                    port.hasLast ? port.lastStamp + " " + OutcomeText(port.lastStatus) + ", " +
                                       std::to_string(port.lastRecords) + " records"
                                 : "none");
            SetCell(row, 3, std::to_string(port.completed));
            SetCell(row, 4, std::to_string(port.failed));
        }
    }

    void Close() {
        if (window != nullptr) DestroyWindow(window);
        window = nullptr;
    }
};

HANDLE mainThread = nullptr;

// A port's run: its standard input ends when its command stops it, or goes. The thread that
// sees it holds the one that does the work wherever it is, and ends the run as a stop signal
// ends it on POSIX: the port closed, the trace and the log's stop lines written, status 143.
DWORD WINAPI WaitForStop(void* input) {
    char byte = 0;
    DWORD n = 0;
    while (ReadFile(static_cast<HANDLE>(input), &byte, 1, &n, nullptr) && n > 0) {
    }
    SuspendThread(mainThread);
    link::port::ReleaseAtStop();
    link::trace::WriteOutAtStop(kTerminate);
    LogStopAtSignal(128 + kTerminate);
    TerminateProcess(GetCurrentProcess(), 128 + kTerminate);
    return 0;
}

}  // namespace

// Service hooks (declared in service_win32.h).
void (*watchRunsStarted)() = nullptr;
void StopWatchForService() { RequestStop(0); }

void StopWithCommand() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Only a command's pipe: a run started by hand reads NUL or a console.
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) {
        return;
    }
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE thread = CreateThread(nullptr, kThreadStack, WaitForStop, input,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

void FollowWatches(const std::vector<std::vector<std::string>>& words, bool quiet) {
    InitializeCriticalSection(&lock);
    quietWatch = quiet;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Ctrl-C, Ctrl-Break and the close of the console it was started from reach a window
    // program only once it is attached to that console (none: a scheduled task's, a shortcut's).
    // The streams first: they attach to it themselves when they need its window.
    (void)sys::StreamAvailable(sys::Stream::Err);
    if (watchRunsStarted == nullptr) {  // service hook: a service's stop is the manager's
        AttachConsole(ATTACH_PARENT_PROCESS);
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    Starter starter;
    starter.program = OwnProgramPath();
    starter.words = &words;
    // The job stays open for the command's life: its last handle goes with the command, and
    // every port's run with it.
    starter.job = MakePortJob();
    std::vector<Slot> all(words.size());
    slots = &all;
    for (std::size_t i = 0; i < all.size(); ++i) all[i].index = i;
    Window window;
    if (!quiet) {
        window.Open();
        window.Update();
    }
    for (Slot& slot : all) {
        if (stopping == 0) starter.Start(slot);
    }
    TellRunsStarted();  // service hook
    const HANDLE waits[] = {stopEvent, wakeEvent};
    while (stopping == 0) {
        DWORD wait = NextRestartMs();
        if (!quiet && wait > kDrawEveryMs) wait = changed ? kDrawEveryMs : wait;
        if (quiet) {
            WaitForMultipleObjects(2, waits, FALSE, wait);
        } else {
            MsgWaitForMultipleObjects(2, waits, FALSE, wait, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (!IsDialogMessageA(window.window, &message)) {
                    TranslateMessage(&message);
                    DispatchMessageA(&message);
                }
            }
            EnterCriticalSection(&lock);
            if (changed) window.Update();
            changed = false;
            LeaveCriticalSection(&lock);
        }
        if (stopping == 0) StartDue(starter);
        TellRunsStarted();  // service hook
    }
    watchCommand.stopSignal = static_cast<int>(stopCode);
    // Every port's run is told to stop (its input ends) and stops as a run is stopped: a
    // download under way with its port released and its trace and log lines written. One that
    // has not within the grace is ended by the job.
    for (Slot& slot : all) {
        if (slot.input != nullptr) CloseHandle(slot.input);
        slot.input = nullptr;
    }
    const DWORD graceStart = GetTickCount();
    while (AnyRunning() && GetTickCount() - graceStart < kStopGraceMs) {
        if (quiet) {
            WaitForSingleObject(wakeEvent, 100);
        } else {
            MsgWaitForMultipleObjects(1, &wakeEvent, FALSE, 100, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        }
    }
    if (starter.job != nullptr) {
        TerminateJobObject(starter.job, static_cast<UINT>(128 + kTerminate));
    }
    while (AnyRunning()) {
        if (quiet) {
            WaitForSingleObject(wakeEvent, 1000);
        } else {
            MsgWaitForMultipleObjects(1, &wakeEvent, FALSE, 1000, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        }
    }
    window.Close();
    slots = nullptr;
}

}  // namespace zarnek::app
