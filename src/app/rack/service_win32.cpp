// The watch as a Windows service: --install-service registers it (the service, its recovery and
// the event source), --remove-service stops and removes it, and --service is its run under the
// service manager: the dispatcher, the control handler, and the log's lines as events.
#include "app/rack/service_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/ports/port_list.h"
#include "app/rack/log_events.h"
#include "app/rack/many_ports.h"
#include "app/rack/supervisor_win32.h"
#include "app/rack/watch.h"
#include "app/single/notices.h"
#include "app/single/run_setup.h"
#include "app/version.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/error_text.h"
#include "sys/shown_text.h"
#include "sys/std_streams.h"
#include "sys/wide_text_win32.h"

namespace zarnek::app {

namespace {

// The event source: every service of the program writes as "Zarnek", whose message file is the
// program itself, with one message (resources/events.mc) whose text is the event's one string.
constexpr const wchar_t* kEventSource = L"Zarnek";
constexpr const wchar_t* kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zarnek";
constexpr DWORD kEventMessage = 1;
// Set by the service for its watch's port runs, which it starts as any watch does: they write
// their own lines (a port that goes, a failed download) and tell the events of them too.
constexpr const wchar_t* kServiceVariable = L"ZARNEK_SERVICE";
constexpr int kServiceFailed = 1;  // registration or removal refused
// The service manager's waits: a start until every port's run has started; a stop while every
// port's run stops (5 s before the job ends it) and the stop line is written.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 15000;
constexpr DWORD kRemoveWaitMs = 10000;
constexpr DWORD kRestartDelayMs = 60000;
constexpr DWORD kFailureCountResetS = 24 * 60 * 60;

// Text for the person at the command prompt: the standard handles, else one box, never for
// what the service manager starts (nobody would ever close it).
void Tell(const std::string& text, bool error, bool boxAllowed = true) {
    const sys::Stream stream = error ? sys::Stream::Err : sys::Stream::Out;
    if (sys::StreamAvailable(stream)) {
        (void)sys::WriteStream(stream, text);
    } else if (boxAllowed) {
        MessageBoxA(nullptr, text.c_str(), std::string(kProgramTitle).c_str(),
                    MB_OK | MB_TOPMOST | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
    }
}

std::string FullPath(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

std::string Refusal(const std::string& what, DWORD code) {
    if (code == ERROR_ACCESS_DENIED) {
        return "zarnek: " + what +
               ": access denied: run it from an administrator's command prompt\n";
    }
    return "zarnek: " + what + ": the service manager refused: " + sys::ErrorText(code) + "\n";
}

// ---- events ----------------------------------------------------------------------------------

HANDLE eventSource = nullptr;

void WriteEvent(WORD type, std::string_view text) {
    if (eventSource == nullptr) return;
    const std::wstring wide = sys::WideText(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(eventSource, type, 0, kEventMessage, nullptr, 1, 0, strings, nullptr);
}

// The run log's sink: a line that the system's log is to be told of, as its event.
void LineToEvent(std::string_view line) {
    WORD type = 0;
    switch (EventOfLogLine(line)) {
        case LineEvent::None:
            return;
        case LineEvent::Information:
            type = EVENTLOG_INFORMATION_TYPE;
            break;
        case LineEvent::Warning:
            type = EVENTLOG_WARNING_TYPE;
            break;
        case LineEvent::Error:
            type = EVENTLOG_ERROR_TYPE;
            break;
    }
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    WriteEvent(type, line);
}

void CopyLinesToEvents() {
    if (eventSource == nullptr) eventSource = RegisterEventSourceW(nullptr, kEventSource);
    CopyRunLogLinesTo(LineToEvent, kVersion);
}

// ---- what is registered ----------------------------------------------------------------------

// Whether `binaryPath` (a service's command) starts a copy of this program as a service.
bool IsWatchService(const wchar_t* binaryPath) {
    const std::wstring_view path = binaryPath;
    if (path.empty() || path[0] != L'"') return false;
    const std::size_t close = path.find(L'"', 1);
    if (close == std::wstring_view::npos) return false;
    const std::wstring program = OwnProgramPath();
    const std::wstring ownName = program.substr(program.find_last_of(L"\\/") + 1);
    const std::wstring_view named = path.substr(1, close - 1);
    const std::wstring name(named.substr(named.find_last_of(L"\\/") + 1));
    return lstrcmpiW(name.c_str(), ownName.c_str()) == 0 &&
           path.substr(close + 1, 11) == L" --service ";
}

// The command of the service `service` (opened with SERVICE_QUERY_CONFIG), or empty.
std::wstring BinaryPathOf(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return {};
    return config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"";
}

// Whether a service other than `name` runs this program's watch: the event source is theirs too.
bool OtherWatchServices(SC_HANDLE manager, const std::wstring& name) {
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr,
                          0, &needed, &count, &resume, nullptr);
    if (needed == 0) return false;
    std::vector<unsigned char> buffer(needed);
    resume = 0;
    if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                               buffer.data(), needed, &needed, &count, &resume, nullptr)) {
        // Unknown: the source stays, which costs nothing but a registry key.
        return true;
    }
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (lstrcmpiW(services[i].lpServiceName, name.c_str()) == 0) continue;
        SC_HANDLE other = OpenServiceW(manager, services[i].lpServiceName, SERVICE_QUERY_CONFIG);
        if (other == nullptr) continue;
        const bool watch = IsWatchService(BinaryPathOf(other).c_str());
        CloseServiceHandle(other);
        if (watch) return true;
    }
    return false;
}

// The event source's key, made (true in `made`) or brought up to date; 0 or the error.
DWORD RegisterEventSource(const std::wstring& program, bool& made) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    made = disposition == REG_CREATED_NEW_KEY;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(program.c_str()),
                            static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && made) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    return static_cast<DWORD>(status);
}

// The words of the watch checked as --watch checks them, with nothing saved: the fields over the
// saved settings, each port's trace, the log opened (and closed again). Returns 0 with the
// service's own words after --service NAME in `serviceWords`, else the status with `error`.
int CheckWatchWords(const char* text, std::vector<std::string>& serviceWords, std::string& error) {
    const bool portsGiven = !runOptions.ports.empty();
    if (const int refused = TakeWatchPorts(text, error); refused != 0) return refused;
    // A port's run saves nothing: the checks are the watch's own, the settings file stays.
    runOptions.portChild = true;
    const int prepared = PrepareRunWithoutTrace(text, kVersion, error);
    runOptions.portChild = false;
    settings::unattended = false;
    (void)CloseRunLog();
    if (prepared != 0) return prepared;
    settings::SettingsRecord record = settings::settingsRecord;
    if (settings::fileNameRejected) {
        error = "the FILE field was refused: the service needs the lookup file's name";
        return kUsageStatus;
    }
    serviceWords = {"--every", std::to_string(runOptions.every)};
    if (portsGiven) {
        serviceWords.push_back("--ports");
        serviceWords.push_back(FormatPortList(runOptions.ports));
    }
    // The service starts in the system's folder: every name as a full path.
    if (!runOptions.log.empty()) {
        serviceWords.push_back("--log");
        serviceWords.push_back(FullPath(runOptions.log));
    }
    if (!runOptions.trace.empty()) {
        serviceWords.push_back("--trace");
        serviceWords.push_back(FullPath(runOptions.trace));
    }
    // The fields as a port's run is given them; with --ports the PORT field is 0.
    const std::string file = FullPath(record.fileName.data());
    if (file.size() >= record.fileName.size()) {
        error = "the lookup file's full path is longer than a file name may be";
        return kUsageStatus;
    }
    std::copy(file.c_str(), file.c_str() + file.size() + 1, record.fileName.begin());
    record.portNumber = portsGiven ? 0 : runOptions.ports[0];
    serviceWords.push_back("--");
    serviceWords.push_back(settings::CommandFieldsText(record));
    return 0;
}

std::string PortsText(const std::vector<int>& ports) {
    return (ports.size() == 1 ? "COM" : "COM ports ") + FormatPortList(ports);
}

int InstallService(const char* text) {
    const std::string name = runOptions.installService;
    const std::string what = "cannot register the service " + sys::ShownText(name);
    if (const settings::SettingsLoad load = settings::LoadSettings(); !load.readable) {
        Tell("zarnek: " + load.why + "\n", true);
        return kStartStatus;
    }
    std::vector<std::string> words;
    std::string error;
    if (const int refused = CheckWatchWords(text, words, error); refused != 0) {
        Tell("zarnek: " + error + "\n", true);
        return refused;
    }
    // The service's name is an option word, read back from the UTF-16 command line as it was
    // typed; the names of the files are the code page's.
    std::string head;
    std::string command;
    if (!PortRunCommandText({"--service", name}, head) || !PortRunCommandText(words, command)) {
        Tell("zarnek: " + what + ": a name holds a double quote\n", true);
        return kUsageStatus;
    }
    const std::wstring program = OwnProgramPath();
    const std::wstring imagePath =
        L"\"" + program + L"\" " + sys::WideText(head, CP_UTF8) + L" " + sys::WideText(command);
    const std::string file = settings::settingsRecord.fileName.data();
    const std::string fullFile = FullPath(file);
    const std::string ports = PortsText(runOptions.ports);
    const std::string display =
        "Zarnek watch: " + fullFile.substr(fullFile.find_last_of("\\/") + 1) + " on " + ports;
    const std::string description = "Sends the lookup file " + fullFile +
                                    " to each terminal that asks for it on " + ports +
                                    " (greeted every " + std::to_string(runOptions.every) + " s).";

    SC_HANDLE manager =
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        Tell(Refusal(what, GetLastError()), true);
        return kServiceFailed;
    }
    const std::wstring wideName = sys::WideText(name, CP_UTF8);
    if (SC_HANDLE existing = OpenServiceW(manager, wideName.c_str(), SERVICE_QUERY_STATUS)) {
        CloseServiceHandle(existing);
        CloseServiceHandle(manager);
        Tell("zarnek: " + what + ": a service of that name exists already\n", true);
        return kServiceFailed;
    }
    bool sourceMade = false;
    if (const DWORD code = RegisterEventSource(program, sourceMade); code != 0) {
        CloseServiceHandle(manager);
        Tell(Refusal(what + " (its event source)", code), true);
        return kServiceFailed;
    }
    SC_HANDLE service =
        CreateServiceW(manager, wideName.c_str(), sys::WideText(display).c_str(),
                       // SERVICE_START: a recovery that restarts the service needs it.
                       SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    DWORD code = service == nullptr ? GetLastError() : 0;
    if (service != nullptr) {
        std::wstring wideDescription = sys::WideText(description);
        SERVICE_DESCRIPTIONW about{wideDescription.data()};
        // Started again a minute after each failure, a start that reports a failure (a watch
        // that cannot start yet: a log on a share that is not there at boot) included.
        SC_ACTION restart{SC_ACTION_RESTART, kRestartDelayMs};
        SERVICE_FAILURE_ACTIONSW recovery{kFailureCountResetS, nullptr, nullptr, 1, &restart};
        SERVICE_FAILURE_ACTIONS_FLAG onFailedStart{TRUE};
        // A service manager without the flag (Wine's) still restarts a watch that fails.
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &about) ||
            !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery) ||
            (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onFailedStart) &&
             GetLastError() != ERROR_INVALID_LEVEL)) {
            code = GetLastError();
            DeleteService(service);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    if (code != 0) {
        // Nothing stays of a registration that did not complete.
        if (sourceMade) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME) {
            Tell("zarnek: " + what + ": a service of that name or display name exists already\n",
                 true);
        } else {
            Tell(Refusal(what, code), true);
        }
        return kServiceFailed;
    }
    Tell(
        "zarnek: registered the service " + name + " (\"" + display + "\"): started at boot,\n" +
            "again a minute after a failure, its events in the Application log (source Zarnek):\n" +
            "  " + sys::NarrowText(imagePath) + "\nStart it now with: sc start " + name + "\n",
        false);
    return 0;
}

int RemoveService(const std::string& name) {
    const std::string what = "cannot remove the service " + sys::ShownText(name);
    SC_HANDLE manager =
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) {
        Tell(Refusal(what, GetLastError()), true);
        return kServiceFailed;
    }
    const std::wstring wideName = sys::WideText(name, CP_UTF8);
    SC_HANDLE service =
        OpenServiceW(manager, wideName.c_str(),
                     SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE);
    if (service == nullptr) {
        const DWORD code = GetLastError();
        CloseServiceHandle(manager);
        Tell(code == ERROR_SERVICE_DOES_NOT_EXIST ? "zarnek: " + what + ": there is none\n"
                                                  : Refusal(what, code),
             true);
        return kServiceFailed;
    }
    // Only a watch of this program: a mistyped name must not take another program's service.
    if (!IsWatchService(BinaryPathOf(service).c_str())) {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        Tell("zarnek: " + what + ": it is no watch of this program\n", true);
        return kServiceFailed;
    }
    SERVICE_STATUS status{};
    bool stopped = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
    if (!stopped) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        const DWORD start = GetTickCount();
        while (!stopped && GetTickCount() - start < kRemoveWaitMs) {
            Sleep(100);
            stopped =
                QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
        }
    }
    const bool deleted = DeleteService(service) != 0;
    const DWORD code = deleted ? 0 : GetLastError();
    CloseServiceHandle(service);
    if (!deleted && code != ERROR_SERVICE_MARKED_FOR_DELETE) {
        CloseServiceHandle(manager);
        Tell(Refusal(what, code), true);
        return kServiceFailed;
    }
    // The event source is every watch service's: it goes with the last.
    if (!OtherWatchServices(manager, wideName)) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    CloseServiceHandle(manager);
    Tell("zarnek: removed the service " + name +
             (stopped ? "\n" : " (it did not stop within 10 s: it goes once it has stopped)\n"),
         false);
    return 0;
}

// ---- the service's run -----------------------------------------------------------------------

struct ServiceRun {
    std::wstring name;
    std::string fields;      // the fields' text of the command line
    bool wordsOk = false;    // the options were taken
    std::string wordsError;  // else why not
    int status = 0;          // the program's status, once the watch has ended
};
ServiceRun serviceRun;

CRITICAL_SECTION statusLock;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS serviceStatus{};
bool stopAsked = false;

void ReportStatus(DWORD state, DWORD waitHint, int programStatus = 0) {
    EnterCriticalSection(&statusLock);
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    serviceStatus.dwWin32ExitCode = programStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    serviceStatus.dwServiceSpecificExitCode = static_cast<DWORD>(programStatus);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    serviceStatus.dwCheckPoint = pending ? serviceStatus.dwCheckPoint + 1 : 0;
    serviceStatus.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &serviceStatus);
    LeaveCriticalSection(&statusLock);
}

// On the watch's thread, once every port's run has started.
void ReportRunning() {
    EnterCriticalSection(&statusLock);
    const bool stopping = stopAsked;
    LeaveCriticalSection(&statusLock);
    if (!stopping) ReportStatus(SERVICE_RUNNING, 0);
}

// On the dispatcher's thread (the process's first): Stop, Shutdown and Preshutdown end the
// watch as its Stop does; the watch's thread reports STOPPED once the stop line is written.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN: {
            EnterCriticalSection(&statusLock);
            const bool first = !stopAsked;
            stopAsked = true;
            LeaveCriticalSection(&statusLock);
            if (first) {
                ReportStatus(SERVICE_STOP_PENDING, kStopWaitHintMs);
                StopRack(0);
            }
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceRun.name.c_str(), OnControl, nullptr);
    if (statusHandle == nullptr) {
        serviceRun.status = kStartStatus;
        return;
    }
    ReportStatus(SERVICE_START_PENDING, kStartWaitHintMs);
    CopyLinesToEvents();
    std::string why;
    int status = kUsageStatus;
    if (!serviceRun.wordsOk) {
        why = serviceRun.wordsError;
    } else if (const settings::SettingsLoad load = settings::LoadSettings(); !load.readable) {
        why = load.why;
        status = kStartStatus;
    } else {
        // The port's runs are started with the service's environment: they tell their events.
        SetEnvironmentVariableW(kServiceVariable, serviceRun.name.c_str());
        rackStarted = ReportRunning;
        rackTakesConsole = false;
        status = RunWatch(serviceRun.fields.c_str(), kVersion, why);
    }
    if (status != 0) {
        WriteEvent(EVENTLOG_ERROR_TYPE, "the service " + sys::NarrowText(serviceRun.name) +
                                            " could not start its watch (status " +
                                            std::to_string(status) +
                                            "): " + (why.empty() ? "see its log" : why));
    }
    serviceRun.status = status;
    ReportStatus(SERVICE_STOPPED, 0, status);
}

// The name after --service, for words that the options refused.
std::string ServiceNameIn(const std::vector<CommandWord>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i].text == "--service") return words[i + 1].text;
    }
    return {};
}

}  // namespace

int RunAsService(const std::vector<CommandWord>& words, const char* fields,
                 const std::string& refused) {
    InitializeCriticalSection(&statusLock);
    serviceRun.name =
        sys::WideText(refused.empty() ? runOptions.service : ServiceNameIn(words), CP_UTF8);
    serviceRun.wordsOk = refused.empty();
    serviceRun.wordsError = refused;
    serviceRun.fields = fields;
    SERVICE_TABLE_ENTRYW table[] = {{serviceRun.name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        // Started by hand, not by the service manager.
        Tell(refused.empty() ? "zarnek: --service is what the service manager starts: start the "
                               "service with\n  sc start " +
                                   runOptions.service + "\n"
                             : "zarnek: " + refused + "\n" + ServiceUsageText(),
             true, false);
        return kUsageStatus;
    }
    return serviceRun.status;
}

bool IsServiceRun(const std::vector<CommandWord>& words) {
    // Among the options only: the words up to "--" or the first that is neither an option nor
    // what may be an option's value (no value begins with "--").
    bool value = false;
    for (const CommandWord& word : words) {
        const bool option = word.text.size() > 2 && word.text.compare(0, 2, "--") == 0;
        if (word.text == "--" || (!option && !value)) return false;
        if (word.text == "--service") return true;
        value = option;
    }
    return false;
}

int RunServiceCommand(Mode mode, const std::vector<CommandWord>& words, const char* fields) {
    switch (mode) {
        case Mode::Service:
            return RunAsService(words, fields, "");
        case Mode::RemoveService:
            return RemoveService(runOptions.removeService);
        default:
            return InstallService(fields);
    }
}

void CopyLinesToEventsInServiceRun() {
    if (GetEnvironmentVariableW(kServiceVariable, nullptr, 0) > 0) CopyLinesToEvents();
}

std::string ServiceUsageText() {
    return R"(
The watch as a Windows service (from an administrator's command prompt):
  --install-service NAME [--every SECONDS] [--ports LIST] [--log LOGFILE]
                    [--trace TRACEFILE] FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]
                      check the words as --watch does (nothing is saved), then register
                      the service NAME: its own process, started at boot and again a
                      minute after a failure, running the watch of these words (FILE,
                      LOGFILE and TRACEFILE as full paths) with nothing shown; its start
                      and stop, a port that goes and comes back, a file that is not
                      ready and ready again and each failed download are events in the
                      Application log (source Zarnek); status 1 when it exists already,
                      rights are missing or the service manager refuses
  --remove-service NAME
                      stop the service (waiting up to 10 s) and remove it, and the event
                      source with the last of them
  --service NAME      what the service manager starts; never by hand
  Start and stop it with sc start NAME and sc stop NAME, or in the Services console.
)";
}

}  // namespace zarnek::app
