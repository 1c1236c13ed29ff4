// Where the settings file lives and how its bytes are read and replaced: one definition per
// platform, and an in-memory one for the tests.
#pragma once

#include <cstddef>

#include "settings/settings.h"

namespace zarnek::settings {

// The settings file never holds more than this; a longer file is read only this far.
inline constexpr std::size_t kSettingsTextSize = 280;

inline constexpr char kSettingsFileName[] = "Zarnek.ini";

// Fills `directory` with the directory of the program's executable, ending in its separator,
// and `path` with the settings file's path. Either is left empty when it cannot be named within
// kMaxPath bytes.
void LocateSettingsFile(PathBuffer& directory, PathBuffer& path);

// Opens the file at `path` for exclusive use and reads at most `max` bytes of it from its start.
// Returns the number of bytes read: 0 when the file is missing, empty, held by another program
// or unreadable.
std::size_t ReadSettingsFile(const char* path, char* buffer, std::size_t max);

// Replaces the file at `path` with `count` bytes of `text`, opened for exclusive use. False
// when it could not be created, is held by another program or was not written whole.
bool WriteSettingsFile(const char* path, const char* text, std::size_t count);

}  // namespace zarnek::settings
