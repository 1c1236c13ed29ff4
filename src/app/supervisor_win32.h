// What the supervisor of the ports' runs offers on Windows beyond its portable interface: the
// rack's one stop and the moment every port's run has started, for the service that runs a watch
// without a window.
#pragma once

namespace zarnek::app {

// The rack's stop, from any thread (the window's Stop, a console event, a service's control
// handler): every port's run is told to stop and stops as a run is stopped, and SuperviseRack
// returns `code` once every run has ended. The first stop's code counts: 15 for a service's stop,
// as the POSIX signal that would have made it; 0 only for a person's Stop in the window.
void StopRack(int code);

// Called once on the supervisor's thread when the first run of every port has been started:
// the moment a service reports itself running. None by default.
inline void (*rackStarted)() = nullptr;

}  // namespace zarnek::app
