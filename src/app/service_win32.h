// The watch as a Windows service: its install and removal, the run that the service manager
// starts, the events of its log lines; and the two hooks that it needs of the Windows watch.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"

namespace zarnek::app {

// Whether the command line holds one of the service's options: its words are then the
// service's to answer, a refused one too (the service manager shows nobody a usage text).
bool IsServiceCommand(const std::vector<CommandWord>& words);

// --install-service, --remove-service or --service, from the words and the options' parse of
// them; `text` is the whole command-line text after the program's name. Returns the exit status.
int RunServiceCommand(const char* text, const std::vector<CommandWord>& words,
                      const OptionsResult& parsed);

// A port's run of a watch that runs as a service (told by the environment that the service
// gives its runs) hands its log lines to the events as well; any other run is left as it is.
void CopyLinesToEventsInServiceRun();

// The service's lines of the usage text.
std::string ServiceUsageText();

// ---- Hooks in the Windows watch (watch_win32.cpp) for the service ----------------------------
// Ends the watch as its Stop does (status 0); callable from any thread, the service manager's
// control handler's too.
void StopWatchForService();
// Set by the service before it runs the watch: called once, on the watch's thread, when every
// port's run has started. While it is set the watch is a service's: it takes no console events
// (a service is sent log-off and shutdown ones that are not its own).
extern void (*watchRunsStarted)();

}  // namespace zarnek::app
