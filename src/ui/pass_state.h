// What the user interface does around a pass of the main loop: the run state it clears when the
// settings dialog opens, and the preparation of the progress display.
#pragma once

namespace zarnek::ui {

// Leaves nothing of an earlier pass behind: no lookup file, no port, an all-zero record buffer
// and no progress window. Called when the settings dialog (or form) opens.
void ResetRunState();

// Once per pass, after the line settings are applied and before the first transfer attempt:
// makes the progress display ready (on Windows, InitCommonControls); with `quiet` the pass
// shows no progress.
void PreparePass(bool quiet);

// Sets the progress window's handles to none without touching any window.
void ForgetProgressWindow();

}  // namespace zarnek::ui
