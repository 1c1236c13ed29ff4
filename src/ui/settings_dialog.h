// The settings dialog that begins every interactive pass.
#pragma once

namespace zarnek::ui {

inline constexpr int kDialogOk = 1;
inline constexpr int kDialogClose = 2;

// Shows the dialog modally: 1 after OK, with the choices stored in the settings record and
// saved; 2 after Close, which ends the main loop.
int RunSettingsDialog();

}  // namespace zarnek::ui
