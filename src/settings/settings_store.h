// Where the settings file lives and how its bytes are read and replaced: one definition per
// platform, and an in-memory one for the tests.
#pragma once

#include <cstddef>
#include <string>

#include "settings/settings.h"

namespace zarnek::settings {

// The settings file never holds more than this; a longer file is read only this far.
inline constexpr std::size_t kSettingsTextSize = 280;

inline constexpr char kSettingsFileName[] = "Zarnek.ini";

// How long a read or a save waits for another program that has the file in use: a save by
// another instance takes milliseconds, so a longer hold is a program that keeps it.
inline constexpr int kSettingsWaitMs = 2000;

enum class StoreStatus {
    Done,     // read (`size` bytes), or replaced; or the file already held exactly the text
    Missing,  // read: there is no settings file (or nothing that could be one: a FIFO, say)
    Refused,  // the file is there but could not be read or replaced; `why` says why
};

struct StoreResult {
    StoreStatus status = StoreStatus::Done;
    std::size_t size = 0;  // the bytes read
    std::string why;       // for Refused, as the platform words it
};

// Fills `directory` with the directory of the program's executable, ending in its separator,
// and `path` with the settings file's path. Either is left empty when it cannot be named within
// kMaxPath bytes.
void LocateSettingsFile(PathBuffer& directory, PathBuffer& path);

// Reads at most `max` bytes of the file at `path` from its start, shared with other readers;
// a writer that has it in use is waited for up to kSettingsWaitMs.
StoreResult ReadSettingsFile(const char* path, char* buffer, std::size_t max);

// Replaces the file at `path` (where a link points, when it is one) with `count` bytes of
// `text`; a file that already holds exactly these bytes is left as it is. Refused when the file
// may not be written (read-only), its directory refuses the new file, or another program keeps
// it in use for longer than kSettingsWaitMs.
StoreResult WriteSettingsFile(const char* path, const char* text, std::size_t count);

}  // namespace zarnek::settings
