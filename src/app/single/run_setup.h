// What both entry points do between their options and the main loop: take the fields, check
// and open the trace and the run log, save the settings; and what they do at the end.
#pragma once

#include <string>
#include <string_view>

namespace zarnek::app {

inline constexpr int kUsageStatus = 2;
// --help, --version or --list-ports whose text could not be written.
inline constexpr int kOutputFailedStatus = 1;
// The program could not start: nothing was read, saved or sent (Windows: no window class; both
// builds: a settings file that is there but cannot be read).
inline constexpr int kStartStatus = 100;

// Takes the command-line text (empty for an interactive run) over the settings loaded already.
// Refuses a trace or a run log that is the lookup file (as the fields give it, or as it was saved
// before), the settings file or the other one of the two (by name or as the same file, a link
// that leads nowhere yet by the file it would create), and one that cannot be opened or is no
// file (OpenOutputFile): then nothing is saved, nothing
// is sent, `error` says why and the result is kUsageStatus. Else the settings of a command line
// are saved, unattended mode is on, and the result is 0.
int PrepareRun(const char* text, std::string_view version, std::string& error);
// The same for a command whose ports' runs each write their own trace (--ports, --watch, and a
// watch's port, whose downloads begin theirs): the trace is neither checked nor begun here.
int PrepareRunWithoutTrace(const char* text, std::string_view version, std::string& error);

// True when `path` is the trace or the run log of this run (by name or as the same file): the
// settings dialog may name one of them as the lookup file after they were opened.
bool IsRunOutputFile(const char* path);

// After the main loop: closes the trace and the run log; one that could not be written whole is
// told on the error stream. The exit status stays that of the download.
void FinishRun();

}  // namespace zarnek::app
