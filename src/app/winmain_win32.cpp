// The program's entry point on Windows: the options, the hidden main window whose creation
// loads the settings, then the command line, the main loop and the exit status.
#include <windows.h>

#include <string>
#include <string_view>

#include "app/main_loop.h"
#include "app/many_ports.h"
#include "app/notices.h"
#include "app/options.h"
#include "app/ports_win32.h"
#include "app/run_setup.h"
#include "app/version.h"
#include "app/watch.h"
#include "link/output.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "ui/progress.h"
#include "ui/progress_report.h"
#include "ui/settings_dialog.h"
#include "ui/win32_instance.h"

namespace zarnek::app {

namespace {

constexpr char kClassName[] = "Zarnek";

// The window class could not be registered: nothing else can run, and a batch file must not
// take the run for a completed download.
constexpr int kStartFailed = 100;

constexpr const char* kPortNote =
    "COM port n is the Windows device COMn. The settings live in Zarnek.ini beside\n"
    "zarnek.exe.\n";

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            settings::LoadSettings();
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

std::string Usage() { return UsageText("zarnek.exe", kPortNote); }

// Text for the caller: the standard handles when redirected, else the parent's console, else
// one box (never for --quiet, which waits for nobody).
void Tell(std::string_view text, bool error, bool quiet) {
    const link::Stream stream = error ? link::Stream::Err : link::Stream::Out;
    if (link::StreamAvailable(stream)) {
        link::WriteStream(stream, text);
        return;
    }
    if (quiet) return;
    const std::string body(text);
    MessageBoxA(nullptr, body.c_str(), std::string(kProgramTitle).c_str(),
                MB_OK | MB_TOPMOST | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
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
    if (!parsed.ok) {
        app::Tell("zarnek: " + parsed.error + "\n" + app::Usage(), true, app::MentionsQuiet(words));
        return app::kUsageStatus;
    }
    switch (app::runOptions.command) {
        case app::Command::Help:
            app::Tell(app::Usage(), false, false);
            return 0;
        case app::Command::Version:
            app::Tell(std::string("zarnek ") + app::kVersion + "\n", false, false);
            return 0;
        case app::Command::ListPorts:
            app::Tell(app::ListPorts(), false, false);
            return 0;
        case app::Command::Run:
            break;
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
        settings::LoadSettings();
    } else {
        mainWindow =
            CreateWindowExA(0, app::kClassName, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 2,
                            2, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                            nullptr, nullptr, instance, nullptr);
    }
    std::string error;
    if (app::runOptions.watch) {
        // A port's own watch (started by the command) or the command that follows them all.
        ui::reportToParent = app::runOptions.portChild;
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
    app::MainLoop(app::PassUi{ui::RunSettingsDialog, ui::PreparePass});
    app::FinishRun();
    if (mainWindow != nullptr) DestroyWindow(mainWindow);
    return app::exitStatus;
}
