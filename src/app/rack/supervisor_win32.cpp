// The ports' runs on Windows, for --ports and --watch: the program started once per port
// (CreateProcessW), every run in one job object that ends them all with the program, a thread
// per run that reads its pipe and then waits for its process alone (so no wait ever names more
// than one handle, far below the 64 of WaitForMultipleObjects), and one main thread that only
// waits: for a stop, a run's end, a restart that is due, or the window's messages. A run's
// standard input is a pipe from here; its end is the run's stop.
#include "app/rack/supervisor_win32.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/run_log.h"
#include "app/rack/many_ports.h"
#include "app/rack/supervisor.h"
#include "app/rack/watch.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"
#include "sys/wide_text_win32.h"
#include "ui/rack_view_win32.h"

namespace zarnek::app {

namespace {

// A thread that reads one port's pipe needs little: one 4 KiB buffer and the calls it makes.
constexpr SIZE_T kThreadStack = 64 * 1024;
// How often the view is given the rows again while the runs move: a few times a second.
constexpr DWORD kShowEveryMs = static_cast<DWORD>(kLookEveryNs / 1'000'000);
// How long the ports' runs have, after their inputs are closed, to stop as a run is stopped
// before the job ends them outright (ms).
constexpr DWORD kStopGraceMs = 5000;
// The numbers a stop is told by, as the signals that a POSIX rack would get: Ctrl-C is an
// interrupt, Ctrl-Break a break, a closed console, log-off and shutdown a termination.
constexpr int kInterrupt = 2;
constexpr int kBreak = 21;
constexpr int kTerminate = 15;

enum class SlotState { Waiting, Running, Done };

struct Slot {
    std::size_t index = 0;
    SlotState state = SlotState::Waiting;  // Waiting: started at restartAtNs
    bool begun = false;                    // its first run was started (or tried)
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
    HANDLE input = nullptr;  // the write end of the run's standard input: closed, it stops
    std::uint64_t restartAtNs = 0;
};

CRITICAL_SECTION lock;
HANDLE stopEvent = nullptr;  // set once the rack is to stop
HANDLE wakeEvent = nullptr;  // set when a run ends, or the rows moved since they were shown
std::atomic<bool> stopping{false};
std::atomic<int> stopCode{0};
bool changed = false;  // the rows moved since they were last shown
const RackUser* rackUser = nullptr;
std::vector<Slot> slots;

// Runs on a thread of its own that the system starts for the event. For a closed console,
// log-off and shutdown the process ends as soon as this returns, so it never does: the main
// thread ends the process once every port's run has ended and the last lines are written (the
// system ends it after a few seconds anyway).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            StopRack(kInterrupt);
            return TRUE;
        case CTRL_BREAK_EVENT:
            StopRack(kBreak);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            StopRack(kTerminate);
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

// Under the lock: what a run wrote, a line at a time, for its user.
void TakeBytes(std::size_t index, std::string_view bytes) {
    RackRun& run = rackUser->run(index);
    std::string line;
    while (NextRunLine(run, bytes, line)) rackUser->line(index, line);
}

// Under the lock: the run of `slot` is over (or never began), its last words taken.
void RunOver(Slot& slot, int status) {
    RackRun& run = rackUser->run(slot.index);
    if (!run.partial.empty()) TakeBytes(slot.index, "\n");
    const std::uint64_t now = sys::MonotonicNs();
    EndRackRun(run, status, now);
    if (rackUser->restart && !stopping) {
        ++run.restarts;
        slot.state = SlotState::Waiting;
        slot.restartAtNs = RestartAtNs(now, rackUser->every);
    } else {
        slot.state = SlotState::Done;
    }
    rackUser->ended(slot.index, stopping);
    changed = true;
}

DWORD WINAPI FollowOne(void* arg) {
    Slot& slot = *static_cast<Slot*>(arg);
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once the run, the only holder of the write end,
    // has ended.
    while (ReadFile(slot.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        EnterCriticalSection(&lock);
        TakeBytes(slot.index, std::string_view(buffer, n));
        // The main thread is woken once per showing, not once per report.
        const bool wake = !changed;
        changed = true;
        LeaveCriticalSection(&lock);
        if (wake) SetEvent(wakeEvent);
    }
    CloseHandle(slot.pipe);
    WaitForSingleObject(slot.process, INFINITE);
    DWORD code = kRunNotStarted;
    GetExitCodeProcess(slot.process, &code);
    CloseHandle(slot.process);
    EnterCriticalSection(&lock);
    RunOver(slot, static_cast<int>(code));
    LeaveCriticalSection(&lock);
    SetEvent(wakeEvent);
    return 0;
}

// The job that ends every run with the program, however it ends (also when it is killed): the
// system closes the job's last handle, and KILL_ON_JOB_CLOSE ends what is in it.
HANDLE MakeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    return job;
}

// Starts one port's run and the thread that follows it. Its stdin is a pipe of its own that only
// the supervisor writes to, its stdout and stderr another. The runs are started one after
// another by this thread alone, and each inherited end is closed here once its run holds it: no
// run inherits another's, so each pipe ends with its own run. False when it could not start.
bool Start(const std::wstring& program, const std::vector<std::string>& words, HANDLE job,
           Slot& slot) {
    std::string text;
    if (!PortRunCommandText(words, text)) return false;
    std::wstring line = L"\"" + program + L"\" " + sys::WideText(text);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing of it runs outside.
    const BOOL made =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!made) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    slot.process = process.hProcess;
    slot.pipe = outRead;
    slot.input = inWrite;
    EnterCriticalSection(&lock);
    slot.state = SlotState::Running;
    LeaveCriticalSection(&lock);
    HANDLE thread = CreateThread(nullptr, kThreadStack, FollowOne, &slot,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        // Nobody would read its pipe: the run is ended, and counted as not started.
        TerminateProcess(slot.process, kRunNotStarted);
        CloseHandle(slot.pipe);
        CloseHandle(slot.process);
        EnterCriticalSection(&lock);
        slot.state = SlotState::Waiting;
        LeaveCriticalSection(&lock);
        return false;
    }
    CloseHandle(thread);
    return true;
}

void StartOne(const std::wstring& program, const std::vector<std::string>& words, HANDLE job,
              Slot& slot) {
    if (slot.input != nullptr) CloseHandle(slot.input);
    slot.input = nullptr;
    EnterCriticalSection(&lock);
    if (slot.begun && rackUser->restarted != nullptr) rackUser->restarted(slot.index);
    slot.begun = true;
    rackUser->run(slot.index).startNs = sys::MonotonicNs();
    LeaveCriticalSection(&lock);
    if (Start(program, words, job, slot)) return;
    EnterCriticalSection(&lock);
    RunOver(slot, kRunNotStarted);
    LeaveCriticalSection(&lock);
}

// ms until the next restart is due (0: one is due now), or INFINITE for none.
DWORD NextRestartMs() {
    DWORD wait = INFINITE;
    const std::uint64_t now = sys::MonotonicNs();
    EnterCriticalSection(&lock);
    for (const Slot& slot : slots) {
        if (slot.state != SlotState::Waiting) continue;
        const std::uint64_t left = slot.restartAtNs > now ? slot.restartAtNs - now : 0;
        // Rounded up, so that the wait never ends just before the restart is due.
        const std::uint64_t ms = (left + 999'999) / 1'000'000;
        if (ms < wait) wait = static_cast<DWORD>(ms);
    }
    LeaveCriticalSection(&lock);
    return wait;
}

bool AnyRunning() {
    EnterCriticalSection(&lock);
    bool any = false;
    for (const Slot& slot : slots) any = any || slot.state == SlotState::Running;
    LeaveCriticalSection(&lock);
    return any;
}

bool AllDone() {
    EnterCriticalSection(&lock);
    bool all = true;
    for (const Slot& slot : slots) all = all && slot.state == SlotState::Done;
    LeaveCriticalSection(&lock);
    return all;
}

// The one wait of the main thread: for the events, and with a view for its messages too;
// whatever came is handled (the view's messages, the rows shown when they are due).
struct Waiter {
    bool view = false;
    DWORD shownAt = 0;

    void Show(bool now) {
        if (!view) return;
        EnterCriticalSection(&lock);
        const DWORD tick = GetTickCount();
        const bool due = changed && (now || tick - shownAt >= kShowEveryMs);
        if (due) {
            changed = false;
            shownAt = tick;
            rackUser->show();
        }
        LeaveCriticalSection(&lock);
        if (due) ui::DrawRackView(sys::MonotonicNs(), true);
    }

    // ms until the rows are to be shown again, or INFINITE when nothing waits to be shown.
    DWORD ShowDueMs() {
        if (!view) return INFINITE;
        EnterCriticalSection(&lock);
        const bool pending = changed;
        LeaveCriticalSection(&lock);
        if (!pending) return INFINITE;
        const DWORD since = GetTickCount() - shownAt;
        return since >= kShowEveryMs ? 0 : kShowEveryMs - since;
    }

    void Wait(DWORD ms) {
        const DWORD show = ShowDueMs();
        if (show < ms) ms = show;
        // Once the stop is under way its event stays set: only the runs' ends are waited for.
        const HANDLE waits[] = {wakeEvent, stopEvent};
        const DWORD count = stopping ? 1 : 2;
        if (view) {
            MsgWaitForMultipleObjects(count, waits, FALSE, ms, QS_ALLINPUT);
            if (ui::PumpRackView()) StopRack(0);
        } else {
            WaitForMultipleObjects(count, waits, FALSE, ms);
        }
        Show(false);
    }
};

}  // namespace

std::wstring OwnProgramPath() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (n < program.size()) {
            program.resize(n);
            return program;
        }
        program.resize(program.size() * 2);
    }
}

void StopRack(int code) {
    bool expected = false;
    if (stopping.compare_exchange_strong(expected, true)) {
        stopCode = code;
        if (stopEvent != nullptr) SetEvent(stopEvent);
    }
}

int SuperviseRack(const std::vector<std::vector<std::string>>& words, const RackUser& user,
                  const ui::RackFace& face) {
    InitializeCriticalSection(&lock);
    rackUser = &user;
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A stop that came before (a service told to stop while it started) still counts.
    if (stopping) SetEvent(stopEvent);
    // Ctrl-C, Ctrl-Break and the close of the console it was started from reach a window
    // program only once it is attached to that console (none: a scheduled task's, a
    // shortcut's). The streams first: they attach to it themselves when they need its window.
    (void)sys::StreamAvailable(sys::Stream::Err);
    if (rackTakesConsole) {
        AttachConsole(ATTACH_PARENT_PROCESS);
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    ui::rackSessionEnds = [] { StopRack(kTerminate); };
    const std::wstring program = OwnProgramPath();
    // The job stays open for the program's life: its last handle goes with the program, and
    // every port's run with it.
    HANDLE job = MakeJob();
    slots.assign(words.size(), Slot{});
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].index = i;
    Waiter waiter;
    waiter.view = ui::OpenRackView(face);
    changed = true;
    waiter.Show(true);
    for (Slot& slot : slots) {
        if (!stopping) StartOne(program, words[slot.index], job, slot);
        // The window answers while a long rack starts.
        if (waiter.view && ui::PumpRackView()) StopRack(0);
        waiter.Show(false);
    }
    if (rackStarted != nullptr) rackStarted();
    while (!stopping && !AllDone()) {
        waiter.Wait(NextRestartMs());
        if (stopping) break;
        const std::uint64_t now = sys::MonotonicNs();
        for (Slot& slot : slots) {
            EnterCriticalSection(&lock);
            const bool due = slot.state == SlotState::Waiting && slot.restartAtNs <= now;
            LeaveCriticalSection(&lock);
            if (due && !stopping) StartOne(program, words[slot.index], job, slot);
        }
    }
    // A port whose run a stop kept from starting ends as a stopped one.
    for (Slot& slot : slots) {
        EnterCriticalSection(&lock);
        if (!slot.begun) RunOver(slot, 128 + kTerminate);
        LeaveCriticalSection(&lock);
    }
    // Every port's run is told to stop (its input ends) and stops as a run is stopped: a
    // download under way with its port released and its trace and log lines written. One that
    // has not within the grace is ended by the job.
    for (Slot& slot : slots) {
        if (slot.input != nullptr) CloseHandle(slot.input);
        slot.input = nullptr;
    }
    const DWORD graceStart = GetTickCount();
    while (AnyRunning() && GetTickCount() - graceStart < kStopGraceMs) waiter.Wait(100);
    if (AnyRunning() && job != nullptr) {
        TerminateJobObject(job, static_cast<UINT>(128 + kTerminate));
    }
    while (AnyRunning()) waiter.Wait(1000);
    EnterCriticalSection(&lock);
    changed = true;
    LeaveCriticalSection(&lock);
    waiter.Show(true);
    return stopping ? stopCode.load() : 0;
}

namespace {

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
    // Every run of a rack writes its stop line at the same moment: the log's append lock puts
    // them one after another.
    LogStopAtSignal(128 + kTerminate);
    TerminateProcess(GetCurrentProcess(), 128 + kTerminate);
    return 0;
}

}  // namespace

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

}  // namespace zarnek::app
