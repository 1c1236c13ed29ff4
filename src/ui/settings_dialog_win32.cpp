// The settings dialog on Windows. Until its template and handling are in place, an interactive
// pass ends the loop as Close does; unattended runs never show it.
#include "ui/settings_dialog.h"

namespace zarnek::ui {

int RunSettingsDialog() { return kDialogClose; }

}  // namespace zarnek::ui
