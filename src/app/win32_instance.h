// The program's module handle on Windows, recorded by WinMain for the dialog templates.
#pragma once

#include <windows.h>

namespace zarnek::app {

extern HINSTANCE instanceHandle;

}  // namespace zarnek::app
