// The program's module handle on Windows, recorded by WinMain for the dialog templates.
#pragma once

#include <windows.h>

namespace zarnek::ui {

inline HINSTANCE instanceHandle = nullptr;

}  // namespace zarnek::ui
