// The program-wide settings record.
#include "settings/settings.h"

namespace zarnek::settings {

SettingsRecord settingsRecord;

}  // namespace zarnek::settings
