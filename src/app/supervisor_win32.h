// The supervisor of the ports' runs on Windows, for its two users: --ports and --watch (and the
// service that runs a watch without a window).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/rack_view.h"

namespace zarnek::app {

// What a user of the supervisor does with its ports' runs. `take` and `ended` run on the thread
// that follows the run, `starting` and `show` on the supervisor's; each under the supervisor's
// lock, so that they may change the user's record of the rack freely.
struct RackUser {
    // The run of port `index` is about to be started (again).
    void (*starting)(std::size_t index) = nullptr;
    // Bytes that the run wrote on its stdout or stderr.
    void (*take)(std::size_t index, std::string_view bytes) = nullptr;
    // The run has ended with `status`; `started` is false when it could not be started at all,
    // `stopping` true once the rack is being stopped.
    void (*ended)(std::size_t index, int status, bool started, bool stopping) = nullptr;
    // Hands the rack's view its rows and totals (only while a view is open).
    void (*show)() = nullptr;
    // A run that ends is started again this long after its end (the watch); 0: never, and the
    // rack ends once every run has ended (--ports).
    DWORD restartMs = 0;
};

// Starts a run per port (the program itself with `words[i]`, in a job object that ends every
// run with the program however it ends), follows each, shows `face` unless it is quiet, and
// returns once every run has ended: by itself (--ports) or after a stop, which every run is
// passed on to. Returns the number of the stop, as the POSIX signal that would have made it
// (2 Ctrl-C, 21 Ctrl-Break, 15 a closed console, log-off, shutdown or StopRack(15)), 0 for a
// person's Stop in the window or none. The view stays open for ui::FinishRackView.
int SuperviseRack(const std::vector<std::vector<std::string>>& words, const RackUser& user,
                  const ui::RackFace& face);

// The rack's stop, from any thread (the window's Stop, a console event, a service's control
// handler): every port's run is told to stop and stops as a run is stopped. The first stop's
// code counts.
void StopRack(int code);

// Called once on the supervisor's thread when the first run of every port has been started:
// the moment a service reports itself running. None by default.
inline void (*rackStarted)() = nullptr;

}  // namespace zarnek::app
