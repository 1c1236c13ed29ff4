// An in-memory settings file for the settings tests and the fuzz targets: its bytes, whether
// another program holds it, and every write that reached it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace zarnek::fake {

struct SettingsStore {
    std::string directory = "C:\\Zarnek\\";  // "": no settings file can be named
    std::optional<std::string> file;         // the file's bytes; none when it does not exist
    bool held = false;                       // another program keeps it beyond the wait
    bool writable = true;
    std::string lastPath;             // the path the last read or write was given
    std::size_t lastReadLimit = 0;    // what the last read asked for at most
    std::vector<std::string> writes;  // every write asked for, in order, held or not
};

extern SettingsStore settingsStore;

// A fresh store, and the settings record, paths and flags as they are at program start.
void ResetSettings();

// The settings record in a form that tests compare and print.
struct SettingsValues {
    std::string fileName;
    int port = 0;
    int rate = 0;
    settings::LinkMode link = settings::LinkMode::Direct;
    int notify = 0;
    bool operator==(const SettingsValues&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SettingsValues& values);

SettingsValues CurrentSettings();
// False when the name does not fit the record.
bool SetSettings(const SettingsValues& values);

}  // namespace zarnek::fake
