// The program's entry point on Windows: the mode that the options of the UTF-16 command line ask
// for, the hidden main window whose creation loads the settings, then the mode's run.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/entry/run_mode.h"
#include "app/options/options.h"
#include "app/rack/service_win32.h"
#include "app/single/notices.h"
#include "app/single/run_setup.h"
#include "settings/code_page_win32.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/shown_text.h"
#include "sys/std_streams.h"
#include "sys/std_streams_win32.h"
#include "sys/wide_text_win32.h"
#include "ui/instance_win32.h"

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

// What follows the program's name (in quotes, or up to the first blank) in the UTF-16 command
// line, which holds the characters as they were typed.
std::wstring_view WideArguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}

// The option words as UTF-8. Windows makes the 8-bit command line with best fit, so that a
// look-alike (a full-width digit, a dotted capital I) would arrive as the ASCII it resembles and
// pass for an option or a number that nobody typed; read from the UTF-16 words, such a word is
// refused as it stands.
std::vector<CommandWord> Utf8Words(const std::vector<WideCommandWord>& wide) {
    std::vector<CommandWord> words;
    for (const auto& w : wide) words.push_back({sys::NarrowText(w.text, CP_UTF8), w.offset});
    return words;
}

// A usage error, whose words are UTF-8 as they were typed: the error stream takes the bytes, a
// box the characters.
void TellUsageError(const std::string& why, bool quiet) {
    const std::string text = "zarnek: " + why + "\n" + Usage();
    if (sys::StreamAvailable(sys::Stream::Err)) {
        (void)sys::WriteStream(sys::Stream::Err, text);
    } else if (!quiet) {
        MessageBoxW(nullptr, sys::WideText(text, CP_UTF8).c_str(),
                    sys::WideText(kProgramTitle, CP_UTF8).c_str(),
                    MB_OK | MB_TOPMOST | MB_ICONEXCLAMATION);
    }
}

// The values of --trace and --log in the code page, converted from the characters typed: best
// fit would name another file (prīces.txt as prices.txt), so a name that the code page cannot
// hold exactly is refused.
std::string TakeOutputNames(const std::vector<WideCommandWord>& wide) {
    const struct {
        std::string& value;
        std::size_t word;
        const char* option;
    } values[] = {{runOptions.trace, runOptions.traceWord, "--trace"},
                  {runOptions.log, runOptions.logWord, "--log"}};
    for (const auto& v : values) {
        if (v.value.empty()) continue;
        std::string exact(4 * MAX_PATH, '\0');
        const std::wstring& typed = wide[v.word].text;
        const int n =
            settings::WideToCodePage(typed.data(), typed.size(), exact.data(), exact.size());
        if (n < 0) {
            return std::string(v.option) + " " + sys::ShownText(v.value) +
                   ": the name holds characters that the code page cannot hold";
        }
        exact.resize(static_cast<std::size_t>(n));
        v.value = exact;
    }
    return {};
}

// The fields as the caller wrote them, blanks and quotes included, from the 8-bit text: the
// option words before them are ASCII or exact in the code page (checked above), so the two texts
// split alike up to the first field.
const char* FieldsFrom(const char* raw, std::size_t firstField) {
    if (firstField == 0) return raw;
    const std::vector<CommandWord> narrow = SplitCommandText(raw);
    return firstField < narrow.size() ? raw + narrow[firstField].offset : "";
}

bool MentionsQuiet(const std::vector<CommandWord>& words) {
    for (const auto& w : words) {
        if (w.text == "--quiet") return true;
    }
    return false;
}

// A usage error for the caller; under the service manager, which shows nobody a usage text, the
// service's run says why in an event and stops with the status.
int UsageError(const std::vector<CommandWord>& words, const std::string& why, bool quiet) {
    if (IsServiceRun(words)) return RunAsService(words, "", why);
    TellUsageError(why, quiet);
    return kUsageStatus;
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

    // The options come off the front of the UTF-16 text; the fields after them reach the
    // command-line parser as the caller wrote them, blanks and quotes included.
    const std::wstring_view wideText = app::WideArguments();
    const std::vector<app::WideCommandWord> wide = app::SplitCommandText(wideText);
    const std::vector<app::CommandWord> words = app::Utf8Words(wide);
    const app::ModeChoice choice = app::ChooseMode(words, app::runOptions);
    if (choice.mode == app::Mode::UsageError) {
        return app::UsageError(words, choice.error, app::MentionsQuiet(words));
    }
    if (app::AnswersOnly(choice.mode)) {
        return app::Answer(app::AnswerText(choice.mode, app::Usage()));
    }
    const bool quiet = app::runOptions.quiet;
    if (const std::string why = app::TakeOutputNames(wide); !why.empty()) {
        return app::UsageError(words, why, quiet);
    }
    // The numbers of the fields, as typed: a full-width digit would pass for its ASCII digit.
    if (choice.firstField < wide.size()) {
        const std::string typed =
            sys::NarrowText(wideText.substr(wide[choice.firstField].offset), CP_UTF8);
        if (const std::string field = settings::NumericFieldOutsideAscii(typed.c_str());
            !field.empty()) {
            return app::UsageError(words,
                                   "the field " + sys::ShownText(field) +
                                       " holds a character outside ASCII: PORT, RATE, LINK and "
                                       "NOTIFY are written in ASCII digits",
                                   quiet);
        }
    }
    const char* text = app::FieldsFrom(raw, choice.firstField);
    // The Windows service's own commands load the settings themselves: the install checks the
    // words as a watch's, and the service manager's run reports its trouble to the manager.
    if (app::ForService(choice.mode)) return app::RunServiceCommand(choice.mode, words, text);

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
    // A port's run of a watch that runs as a service tells the events of its lines too.
    if (choice.mode == app::Mode::WatchPort) app::CopyLinesToEventsInServiceRun();
    const int status = app::RunMode(choice.mode, text, error);
    if (!error.empty()) app::Tell("zarnek: " + error + "\n", true, quiet);
    if (mainWindow != nullptr) DestroyWindow(mainWindow);
    return status;
}
