// The settings file: loading the settings at start, saving them after a change.
#pragma once

#include <string>
#include <string_view>

namespace zarnek::settings {

struct SettingsLoad {
    // False when a settings file is there but could not be read (locked by another program
    // beyond the wait, no rights, a read error): the run must not go on with the defaults in
    // its place, and no save will replace the file.
    bool readable = true;
    std::string why;  // for the caller's error message
};

// Sets the defaults, locates the settings file and reads it when there is one. Runs once, at
// start, before ParseCommandLine. A missing file leaves the defaults.
SettingsLoad LoadSettings();

// Replaces the settings file with the record's five values; a file that holds them already is
// left untouched. False when it was not replaced (see WriteSettingsFile): the record keeps the
// new values all the same, and the first such refusal of the run is told through settingsNote.
bool SaveSettings();

// Set by the program's setup: tells the user one line (without its line end) about the
// settings file. Nothing is told while it is null.
using SettingsNote = void (*)(std::string_view line);
extern SettingsNote settingsNote;

}  // namespace zarnek::settings
