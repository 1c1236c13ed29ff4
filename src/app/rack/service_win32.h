// The watch as a Windows service: its install and removal, the run that the service manager
// starts, and the events of its log lines.
#pragma once

#include <string>
#include <vector>

#include "app/options/options.h"

namespace zarnek::app {

// Whether the words are the service manager's run of a service (--service among the options),
// refused ones too: nobody is there to read a usage text, so the run says why in an event.
bool IsServiceRun(const std::vector<CommandWord>& words);

// The service manager's run of the watch: the dispatcher, the control handler, the watch of the
// options taken (`fields` the text of its fields), or, when `refused` is not empty, only the
// event that says why the words were refused and the stop with the usage status. Returns the
// exit status.
int RunAsService(const std::vector<CommandWord>& words, const char* fields,
                 const std::string& refused);

// InstallService, Service or RemoveService over the options taken from `words`, with `fields`
// the text of the fields. Returns the exit status.
int RunServiceCommand(Mode mode, const std::vector<CommandWord>& words, const char* fields);

// A port's run of a watch that runs as a service (told by the environment that the service
// gives its runs) hands its log lines to the events as well; any other run is left as it is.
void CopyLinesToEventsInServiceRun();

// The service's lines of the usage text.
std::string ServiceUsageText();

}  // namespace zarnek::app
