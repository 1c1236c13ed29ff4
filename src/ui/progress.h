// The progress display around a pass, besides the sink that the transfer moves: its
// preparation and how the settings dialog lets go of it. One definition per platform.
#pragma once

namespace zarnek::ui {

// Once per pass, after the line settings are applied and before the first transfer attempt:
// makes the progress display ready (on Windows, InitCommonControls); with `quiet` the pass
// shows no progress.
void PreparePass(bool quiet);

// Sets the progress window's handles to none without touching any window.
void ForgetProgressWindow();

}  // namespace zarnek::ui
