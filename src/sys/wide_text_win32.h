// Text between the program's 8-bit forms (the code page, or UTF-8 for the option words read
// from the UTF-16 command line) and the UTF-16 that the wide calls take (Windows only).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zarnek::sys {

// Characters that `codePage` cannot hold become its default character, as the calls do.
std::wstring WideText(std::string_view text, UINT codePage = CP_ACP);
std::string NarrowText(std::wstring_view text, UINT codePage = CP_ACP);

}  // namespace zarnek::sys
