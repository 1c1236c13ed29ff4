// The process machinery of the --ports command on Windows, for the other commands that run one
// process per port (the watch).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zarnek::app {

// How often a command's window is drawn again while its ports run: a few times a second.
inline constexpr UINT kDrawEveryMs = 250;
// A thread that reads one port's pipe needs little: one 4 KiB buffer and the calls it makes.
inline constexpr SIZE_T kThreadStack = 64 * 1024;

// The program's own path, for starting it again.
std::wstring OwnProgramPath();
// A job object that ends every process in it when its last handle closes (the command's end,
// however it ends); null when none could be made.
HANDLE MakePortJob();
// Starts `program` with `words` as a port's run in `job`: its stdin `devNull`, its stdout and
// stderr the write end of a pipe whose read end is `pipe`. False when it could not be started.
bool StartPortProcess(const std::wstring& program, const std::vector<std::string>& words,
                      HANDLE job, HANDLE devNull, HANDLE& process, HANDLE& pipe);

}  // namespace zarnek::app
