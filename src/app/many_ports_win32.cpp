// --ports on Windows: the program started once per port (CreateProcessW), every run in one job
// object that ends them all when the command ends, a thread per run that reads its stderr pipe
// and then waits for its process alone (so no wait ever names more than one handle, far below
// the 64 of WaitForMultipleObjects), one progress window for the whole command, one summary box.
#include <windows.h>
// The common controls build on the types that windows.h declares.
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/many_ports.h"
#include "app/many_ports_win32.h"
#include "app/notices.h"
#include "link/output.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"
#include "ui/instance_win32.h"

namespace zarnek::app {

namespace {

// The control of the progress window that says how many ports have completed, failed and run.
constexpr int kCountsId = 1001;
constexpr int kBarMargin = 14;

struct Watch {
    std::size_t index = 0;
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
};

CRITICAL_SECTION lock;
HANDLE allEnded = nullptr;
volatile LONG running = 0;
bool changed = true;

void ShowText(const PortRun& run, std::string_view line) {
    // A console or a redirect sees every run's notices behind its port; else the log has them.
    if (!sys::StreamAvailable(sys::Stream::Err)) return;
    std::string text = "COM" + std::to_string(run.port) + ": ";
    text += line;
    sys::WriteStream(sys::Stream::Err, text + "\n");
}

void Ended() {
    if (InterlockedDecrement(&running) == 0) SetEvent(allEnded);
}

DWORD WINAPI FollowOne(void* arg) {
    Watch& watch = *static_cast<Watch*>(arg);
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once the run, the only holder of the write end,
    // has ended.
    while (ReadFile(watch.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        EnterCriticalSection(&lock);
        TakeRunOutput(portsCommand.ports[watch.index], std::string_view(buffer, n), ShowText);
        changed = true;
        LeaveCriticalSection(&lock);
    }
    CloseHandle(watch.pipe);
    WaitForSingleObject(watch.process, INFINITE);
    DWORD code = kRunNotStarted;
    GetExitCodeProcess(watch.process, &code);
    CloseHandle(watch.process);
    EnterCriticalSection(&lock);
    PortRun& run = portsCommand.ports[watch.index];
    if (!run.partial.empty()) TakeRunOutput(run, "\n", ShowText);
    EndPortRun(run, static_cast<int>(code), sys::MonotonicNs());
    changed = true;
    LeaveCriticalSection(&lock);
    Ended();
    return 0;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The job that ends every run with the command, however the command ends (also when it is
// killed): the system closes the job's last handle, and KILL_ON_JOB_CLOSE ends what is in it.
HANDLE MakeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    return job;
}

// Starts one port's run, its stdin NUL and its stdout and stderr the write end of a pipe. The
// runs are started one after another by this thread alone, and each write end is closed here
// once its run holds it: no run inherits another's, so each pipe ends with its own run.
bool Start(const std::wstring& program, const std::vector<std::string>& words, HANDLE job,
           HANDLE devNull, Watch& watch) {
    std::string text;
    if (!PortRunCommandText(words, text)) return false;
    std::wstring line = L"\"" + program + L"\" " + Wide(text);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = devNull;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing of it runs outside.
    const BOOL made =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!made) {
        CloseHandle(readEnd);
        return false;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    watch.process = process.hProcess;
    watch.pipe = readEnd;
    return true;
}

// The progress window of the whole command: the template of a single run's, wider and taller,
// with a line of counts above an overall bar.
struct Window {
    HWND window = nullptr;
    HWND counts = nullptr;
    HWND bar = nullptr;

    void Open() {
        InitCommonControls();
        window = CreateDialogParamA(ui::instanceHandle, "ProgressDlg", nullptr, nullptr, 0);
        if (window == nullptr) return;
        RECT frame{};
        GetWindowRect(window, &frame);
        RECT client{};
        GetClientRect(window, &client);
        const int width = client.right + 120;
        const int outerW = frame.right - frame.left + 120;
        const int outerH = frame.bottom - frame.top + 26;
        SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outerW) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - outerH) / 2, outerW, outerH, SWP_NOZORDER);
        const int top = client.bottom / 2;
        counts = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT, kBarMargin, top,
                                 width - 2 * kBarMargin, 18, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCountsId)),
                                 ui::instanceHandle, nullptr);
        bar = CreateWindowExA(0, PROGRESS_CLASSA, "Downloading", WS_CHILD | WS_VISIBLE, kBarMargin,
                              top + 22, width - 2 * kBarMargin, 20, window, nullptr,
                              ui::instanceHandle, nullptr);
        SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    }

    void Update() {
        if (window == nullptr) return;
        const PortCounts c = CountPorts(portsCommand);
        long sum = 0;
        for (const PortRun& run : portsCommand.ports) {
            sum += run.phase == PortPhase::Ended ? 100 : run.percent;
        }
        const std::size_t n = portsCommand.ports.size();
        const std::string text = std::to_string(c.completed) + " of " + std::to_string(n) +
                                 " ports completed, " + std::to_string(c.failed) + " failed, " +
                                 std::to_string(c.running) + " running";
        SetWindowTextA(counts, text.c_str());
        SendMessageA(bar, PBM_SETPOS,
                     static_cast<WPARAM>(n == 0 ? 100 : sum / static_cast<long>(n)), 0);
    }

    void Close() {
        if (window != nullptr) DestroyWindow(window);
        window = nullptr;
    }
};

}  // namespace

void FollowPortRuns(const std::vector<std::vector<std::string>>& words, bool quiet) {
    InitializeCriticalSection(&lock);
    allEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::wstring program = OwnProgramPath();
    // The job stays open for the command's life: its last handle goes with the command.
    HANDLE job = MakeJob();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE devNull = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    std::vector<Watch> watches(words.size());
    running = static_cast<LONG>(words.size()) + 1;  // the starting loop holds one until it ends
    Window window;
    if (!quiet) {
        window.Open();
        window.Update();
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        Watch& watch = watches[i];
        watch.index = i;
        EnterCriticalSection(&lock);
        portsCommand.ports[i].startNs = sys::MonotonicNs();
        LeaveCriticalSection(&lock);
        HANDLE thread = nullptr;
        if (Start(program, words[i], job, devNull, watch)) {
            thread = CreateThread(nullptr, kThreadStack, FollowOne, &watch,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread == nullptr) {
                // Nobody would read its pipe: the run is ended, and counted as not started.
                TerminateProcess(watch.process, kRunNotStarted);
                CloseHandle(watch.pipe);
                CloseHandle(watch.process);
            }
        }
        if (thread == nullptr) {
            EnterCriticalSection(&lock);
            EndPortRun(portsCommand.ports[i], kRunNotStarted, sys::MonotonicNs());
            changed = true;
            LeaveCriticalSection(&lock);
            Ended();
        } else {
            CloseHandle(thread);
        }
    }
    if (devNull != INVALID_HANDLE_VALUE) CloseHandle(devNull);
    Ended();
    if (quiet) {
        WaitForSingleObject(allEnded, INFINITE);
    } else {
        // The window is drawn by its own messages; the counts and the bar follow the runs a few
        // times a second.
        for (;;) {
            const DWORD woke =
                MsgWaitForMultipleObjects(1, &allEnded, FALSE, kDrawEveryMs, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            EnterCriticalSection(&lock);
            if (changed) window.Update();
            changed = false;
            LeaveCriticalSection(&lock);
            if (woke == WAIT_OBJECT_0) break;
        }
        window.Close();
    }
}

void PresentPortsSummary(const std::string& summary, bool anyFailed, bool notify, bool quiet) {
    if (quiet || (!anyFailed && !notify)) return;
    MessageBoxA(nullptr, summary.c_str(), std::string(kProgramTitle).c_str(),
                MB_OK | MB_TOPMOST | (anyFailed ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

}  // namespace zarnek::app

namespace zarnek::app {

// What a watch shares of the machinery above: the program's own path, the job that ends every
// port's run with the command, and a port's run started into it.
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

HANDLE MakePortJob() { return MakeJob(); }

bool StartPortProcess(const std::wstring& program, const std::vector<std::string>& words,
                      HANDLE job, HANDLE devNull, HANDLE& process, HANDLE& pipe) {
    Watch watch;
    if (!Start(program, words, job, devNull, watch)) return false;
    process = watch.process;
    pipe = watch.pipe;
    return true;
}

}  // namespace zarnek::app
