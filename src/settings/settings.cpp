// The program-wide settings record, paths and flags.
#include "settings/settings.h"

#include "settings/settings_file.h"

namespace zarnek::settings {

SettingsRecord settingsRecord;
PathBuffer programDirectory{};
PathBuffer settingsPath{};
bool unattended = false;
bool fileNameRejected = false;
PathBuffer refusedFileName{};
bool settingsUnreadable = false;
bool saveRefusalTold = false;
// Here with the other program-wide values, so that whoever sets it needs no settings file.
SettingsNote settingsNote = nullptr;

}  // namespace zarnek::settings
