// The program's entry point on Windows: the hidden main window whose creation loads the
// settings, then the command line, the main loop and the exit status.
#include <windows.h>

#include "app/main_loop.h"
#include "app/win32_instance.h"
#include "settings/settings.h"

namespace zarnek::app {

HINSTANCE instanceHandle = nullptr;

namespace {

constexpr char kClassName[] = "Zarnek";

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

}  // namespace

}  // namespace zarnek::app

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    using namespace zarnek;
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = app::MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, app::kClassName);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    windowClass.lpszClassName = app::kClassName;
    if (RegisterClassA(&windowClass) == 0) return 0;

    // Never shown: it exists so that its creation loads the settings before anything else.
    HWND mainWindow =
        CreateWindowExA(0, app::kClassName, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 2, 2,
                        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                        nullptr, instance, nullptr);
    app::instanceHandle = instance;
    settings::ParseCommandLine(commandLine != nullptr ? commandLine : "");
    app::MainLoop();
    DestroyWindow(mainWindow);
    return app::exitStatus;
}
