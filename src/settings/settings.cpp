// The program-wide settings record, paths and flags.
#include "settings/settings.h"

namespace zarnek::settings {

SettingsRecord settingsRecord;
PathBuffer programDirectory{};
PathBuffer settingsPath{};
bool unattended = false;
bool fileNameRejected = false;

}  // namespace zarnek::settings
