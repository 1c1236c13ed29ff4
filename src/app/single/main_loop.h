// The main loop: one download pass after another, interactive or unattended.
#pragma once

#include <cstdint>

namespace zarnek::app {

// The user interface around the passes, as the entry point hands it to the main loop: the
// platform's settings dialog and progress display, or the tests' fakes.
struct PassUi {
    // Shows the settings dialog: ui::kDialogOk to run a pass, ui::kDialogClose to end the loop.
    int (*runSettingsDialog)();
    // Once per pass, after the line settings are applied and before the first transfer
    // attempt: makes the progress display ready; `quiet` (--quiet) keeps it hidden.
    void (*preparePass)(bool quiet);
    // The progress display that each pass hands the link with the notices (link/run_display.h).
    void (*openProgress)();
    void (*setProgress)(std::int32_t percent);
    void (*closeProgress)();
};

// The process's exit status once the loop has ended. Interactive runs end with 0. An unattended
// run ends with 0 after a completed download, else with 100 plus the number of the failure that
// ended its pass (101 file, 102 port, 103 cradle, 104 port settings, 105 terminal not ready,
// 106 record rejected).
extern int exitStatus;

// Runs passes until the user closes the settings dialog, or exactly one pass when unattended.
// Each pass that ran gets its line in the run log, when there is one.
void MainLoop(const PassUi& passUi);

// One pass from opening the lookup file to closing the port: the exit status it earns.
int RunPass(const PassUi& passUi);

}  // namespace zarnek::app
