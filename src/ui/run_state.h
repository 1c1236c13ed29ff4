// The run state that the settings dialog (or form) clears when it opens.
#pragma once

namespace zarnek::ui {

// Leaves nothing of an earlier pass behind: no lookup file, no port, an all-zero record buffer
// and no progress window. Called when the settings dialog (or form) opens.
void ResetRunState();

}  // namespace zarnek::ui
