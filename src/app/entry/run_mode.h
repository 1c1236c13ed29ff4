// What both entry points do once the mode is chosen: the text of a mode that only answers, and
// the run of a mode that downloads.
#pragma once

#include <string>

#include "app/options/options.h"

namespace zarnek::app {

// True for --help, --version and --list-ports, which write a text and end.
bool AnswersOnly(Mode mode);
// True for --install-service, --service and --remove-service, which only Windows runs.
bool ForService(Mode mode);
// The text that such a mode writes; `usage` is the platform's usage text (UsageText).
std::string AnswerText(Mode mode, const std::string& usage);

// Runs a mode that downloads (WatchPort to Single) over the settings that the entry point has
// loaded, with `fields` the text of the fields (FieldsText, or the Windows text from the first
// field on). Returns the exit status; `error`, when not empty, is a line for the caller (without
// the program's name).
int RunMode(Mode mode, const char* fields, std::string& error);

}  // namespace zarnek::app
