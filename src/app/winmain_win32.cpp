// The program's entry point on Windows: the options, the hidden main window whose creation
// loads the settings, then the command line, the main loop and the exit status.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/main_loop.h"
#include "app/many_ports.h"
#include "app/notices.h"
#include "app/options.h"
#include "app/ports.h"
#include "app/run_setup.h"
#include "app/service_win32.h"
#include "app/version.h"
#include "app/watch.h"
#include "link/output.h"
#include "settings/code_page_win32.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/shown_text.h"
#include "sys/std_streams.h"
#include "sys/std_streams_win32.h"
#include "ui/instance_win32.h"
#include "ui/progress.h"
#include "ui/progress_report.h"
#include "ui/settings_dialog.h"

namespace zarnek::app {

namespace {

constexpr char kClassName[] = "Zarnek";

// The window class could not be registered, or the settings file could not be read: nothing
// else can run, and a batch file must not take the run for a completed download.
constexpr int kStartFailed = kStartStatus;

// What the main window's creation found of the settings file.
settings::SettingsLoad settingsLoad;

constexpr const char* kPortNote =
    "COM port n is the Windows device COMn. The settings live in Zarnek.ini beside\n"
    "zarnek.exe.\n";

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            settingsLoad = settings::LoadSettings();
            return 1;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

std::string Usage() { return UsageText("zarnek.exe", kPortNote) + ServiceUsageText(); }

// Text for the caller: the standard handles when redirected, else the parent's console, else
// one box (never for --quiet, which waits for nobody). False when it could not be written.
bool Tell(std::string_view text, bool error, bool quiet) {
    const sys::Stream stream = error ? sys::Stream::Err : sys::Stream::Out;
    if (sys::StreamAvailable(stream)) return sys::WriteStream(stream, text);
    if (quiet) return true;
    const std::string body(text);
    MessageBoxA(nullptr, body.c_str(), std::string(kProgramTitle).c_str(),
                MB_OK | MB_TOPMOST | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
    return true;
}

// The text that --help, --version and --list-ports were asked for: a caller whose output is
// lost (a full disk) must not take the run for a success.
int Answer(const std::string& text) {
    if (Tell(text, false, false)) return 0;
    (void)Tell("zarnek: cannot write the output: " + sys::LastStreamError() + "\n", true, true);
    return kOutputFailedStatus;
}

// The words of the command line as UTF-16, split as SplitCommandText splits the 8-bit text:
// what follows the program's name (in quotes, or up to the first blank).
std::vector<std::wstring> WideWords() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    std::vector<std::wstring> words;
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == L'\0') return words;
        std::wstring word;
        bool quoted = false;
        for (; *p != L'\0'; ++p) {
            if (*p == L'"') {
                quoted = !quoted;
            } else if (!quoted && (*p == L' ' || *p == L'\t')) {
                break;
            } else {
                word += *p;
            }
        }
        words.push_back(std::move(word));
    }
}

// Windows makes the 8-bit command line with best fit: a name typed with a letter outside the
// code page (prīces.txt) arrives as a look-alike (prices.txt), another file that would be
// written. The values of --trace and --log must be the characters typed, exactly.
std::string OutsideCodePage(const std::vector<CommandWord>& words) {
    const std::vector<std::wstring> wide = WideWords();
    const struct {
        const std::string& value;
        std::size_t word;
        const char* option;
    } values[] = {{runOptions.trace, runOptions.traceWord, "--trace"},
                  {runOptions.log, runOptions.logWord, "--log"}};
    for (const auto& v : values) {
        if (v.value.empty()) continue;
        std::string exact(4 * MAX_PATH, '\0');
        const bool same = wide.size() == words.size() && v.word < wide.size() &&
                          settings::WideToCodePage(wide[v.word].data(), wide[v.word].size(),
                                                   exact.data(), exact.size()) >= 0 &&
                          exact.c_str() == v.value;
        if (!same) {
            return std::string(v.option) + " " + sys::ShownText(v.value) +
                   ": the name holds characters that the code page cannot hold";
        }
    }
    return {};
}

bool MentionsQuiet(const std::vector<CommandWord>& words) {
    for (const auto& w : words) {
        if (w.text == "--quiet") return true;
    }
    return false;
}

}  // namespace

}  // namespace zarnek::app

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    using namespace zarnek;
    // Before anything opens a file or the port, which could take a number the caller gave.
    sys::TakeStandardHandles();
    const char* raw = commandLine != nullptr ? commandLine : "";
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = app::MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, app::kClassName);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    windowClass.lpszClassName = app::kClassName;
    if (RegisterClassA(&windowClass) == 0) return app::kStartFailed;
    ui::instanceHandle = instance;

    // The options come off the front of the text; the fields after them reach the command-line
    // parser as the caller wrote them, blanks and quotes included.
    const std::vector<app::CommandWord> words = app::SplitCommandText(raw);
    const app::OptionsResult parsed = app::ParseOptions(words, app::runOptions);
    // The Windows service's own commands (service_win32.cpp), refused words included.
    if (app::IsServiceCommand(words)) return app::RunServiceCommand(raw, words, parsed);
    if (!parsed.ok) {
        app::Tell("zarnek: " + parsed.error + "\n" + app::Usage(), true, app::MentionsQuiet(words));
        return app::kUsageStatus;
    }
    switch (app::runOptions.command) {
        case app::Command::Help:
            return app::Answer(app::Usage());
        case app::Command::Version:
            return app::Answer(std::string("zarnek ") + app::kVersion + "\n");
        case app::Command::ListPorts:
            return app::Answer(app::ListPorts());
        case app::Command::Run:
            break;
    }
    if (const std::string why = app::OutsideCodePage(words); !why.empty()) {
        app::Tell("zarnek: " + why + "\n" + app::Usage(), true, app::runOptions.quiet);
        return app::kUsageStatus;
    }
    const char* text = raw;
    if (parsed.firstField > 0) {
        text = parsed.firstField < words.size() ? raw + words[parsed.firstField].offset : "";
    }
    const bool quiet = app::runOptions.quiet;

    // Never shown: it exists so that its creation loads the settings before anything else. A
    // quiet run creates no window at all; it loads them itself, in the same place.
    HWND mainWindow = nullptr;
    if (quiet) {
        app::settingsLoad = settings::LoadSettings();
    } else {
        mainWindow =
            CreateWindowExA(0, app::kClassName, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 2,
                            2, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                            nullptr, nullptr, instance, nullptr);
    }
    if (!app::settingsLoad.readable) {
        app::Tell("zarnek: " + app::settingsLoad.why + "\n", true, quiet);
        if (mainWindow != nullptr) DestroyWindow(mainWindow);
        return app::kStartFailed;
    }
    std::string error;
    if (app::runOptions.watch) {
        // A port's own watch (started by the command) or the command that follows them all.
        ui::reportToParent = app::runOptions.portChild;
        if (app::runOptions.portChild) app::CopyLinesToEventsInServiceRun();
        const int status = app::runOptions.portChild ? app::RunWatchPort(text, app::kVersion, error)
                                                     : app::RunWatch(text, app::kVersion, error);
        if (!error.empty()) app::Tell("zarnek: " + error + "\n", true, quiet);
        if (mainWindow != nullptr) DestroyWindow(mainWindow);
        return status;
    }
    if (!app::runOptions.ports.empty()) {
        const int status = app::RunManyPorts(text, app::kVersion, error);
        if (!error.empty()) app::Tell("zarnek: " + error + "\n", true, quiet);
        if (mainWindow != nullptr) DestroyWindow(mainWindow);
        return status;
    }
    ui::reportToParent = app::runOptions.portChild;
    if (app::PrepareRun(text, app::kVersion, error) != 0) {
        app::Tell("zarnek: " + error + "\n", true, quiet);
        if (mainWindow != nullptr) DestroyWindow(mainWindow);
        return app::kUsageStatus;
    }
    app::MainLoop(app::PassUi{ui::RunSettingsDialog, ui::PreparePass, ui::OpenProgress,
                              ui::SetProgress, ui::CloseProgress});
    app::FinishRun();
    if (mainWindow != nullptr) DestroyWindow(mainWindow);
    return app::exitStatus;
}
