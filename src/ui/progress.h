// The progress display around a pass: its preparation, the calls that the application hands
// the link as its progress sink, and how the settings dialog lets go of it. One definition per
// platform.
#pragma once

#include <cstdint>

namespace zarnek::ui {

// Once per pass, after the line settings are applied and before the first transfer attempt:
// makes the progress display ready (on Windows, InitCommonControls); with `quiet` the pass
// shows no progress.
void PreparePass(bool quiet);

// The progress sink of link/progress_sink.h: each returns at once, waits for nobody and touches
// neither the port nor the lookup file. `percent` above 100 shows as 100.
void OpenProgress();
void SetProgress(std::int32_t percent);
void CloseProgress();

// Lets go of the progress display without touching it: the window's handles on Windows, the
// line of the bar on a terminal.
void ForgetProgressDisplay();

}  // namespace zarnek::ui
