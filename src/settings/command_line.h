// The command line's fields: file, port, rate, link and notice, over the loaded settings.
#pragma once

namespace zarnek::settings {

// Overrides the loaded settings with the fields of the command-line text, saves them and
// switches on unattended mode; an empty text changes nothing.
void ParseCommandLine(const char* text);

}  // namespace zarnek::settings
