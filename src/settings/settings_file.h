// The settings file: loading the settings at start, saving them after a change.
#pragma once

namespace zarnek::settings {

// Sets the defaults, locates the settings file and reads it when there is one. Runs once, at
// start, before ParseCommandLine.
void LoadSettings();
// Replaces the settings file with the record's five values. Failures are not reported.
void SaveSettings();

}  // namespace zarnek::settings
