// The five settings that survive between runs and the program-wide paths and flags that go
// with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/rate_table.h"

namespace zarnek::settings {

inline constexpr std::size_t kMaxPath = 260;  // MAX_PATH

using PathBuffer = std::array<char, kMaxPath>;  // NUL-terminated 8-bit text

enum class LinkMode : std::int32_t { Direct = 0, Cradle = 1 };

// Port, rate and link as the settings file and the command line code them: the port as its
// number (kMinPort to kMaxPort), rate and link as their index plus one ('1' to '5', '1' or
// '2'), the notice flag as '0' or '1'. Only the first byte of the rate, link and notice fields
// counts.
inline constexpr std::int32_t kMinPort = 1;
inline constexpr std::int32_t kMaxPort = 255;

struct SettingsRecord {
    PathBuffer fileName{};        // NUL-terminated 8-bit text
    std::int32_t portNumber = 0;  // 1 to 255 once loaded
    std::int32_t rateIndex = 0;   // row of kRateTable, 0 to 4
    LinkMode linkMode = LinkMode::Direct;
    std::int32_t notifySuccess = 0;  // 1: a completed transfer is announced
};

extern SettingsRecord settingsRecord;

// The directory of the program's executable, ending in its separator, and the path of the
// settings file. Set once by LoadSettings. An empty settingsPath means that no settings file
// can be named within kMaxPath bytes: the defaults stand and saving does nothing.
extern PathBuffer programDirectory;
extern PathBuffer settingsPath;

// True once a non-empty command line has asked for one unattended download.
extern bool unattended;

// True when the file name given could not be taken as one: a command-line file field longer
// than fileName holds, cut short by the command line's length limit, empty between its quotes,
// holding a control byte or a double quote, or with a character that the code page cannot
// hold; a settings dialog's name that does not fit, holds a control byte or a character
// outside the code page; or a settings file's name that holds a control byte, does not fit, or
// (saved as UTF-8 or UTF-16) holds a character that the code page cannot hold.
// fileName then holds the name it held before (none for the settings file), so nothing is lost
// and a save keeps it, but the pass must not open it: it fails with FileOpenFailed instead.
extern bool fileNameRejected;

// A settings file's name that was refused for a control byte, as the file held it, so that a
// save keeps it while no other name has been given, and the settings form can show it
// (escaped). Empty when the loaded name was taken.
extern PathBuffer refusedFileName;

// Set by LoadSettings when a settings file is there but could not be read: nothing may replace
// it then. Set by a save that was refused, once it has been told.
extern bool settingsUnreadable;
extern bool saveRefusalTold;

}  // namespace zarnek::settings
