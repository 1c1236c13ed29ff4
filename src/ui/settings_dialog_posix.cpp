// The settings form on POSIX. Until the terminal form is in place, an interactive pass ends the
// loop as Close does (the entry point prints the usage instead of starting one).
#include "ui/settings_dialog.h"

namespace zarnek::ui {

int RunSettingsDialog() { return kDialogClose; }

}  // namespace zarnek::ui
