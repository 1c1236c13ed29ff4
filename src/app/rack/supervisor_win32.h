// What the supervisor of the ports' runs offers on Windows beyond its portable interface: the
// rack's one stop and the moment every port's run has started, for the service that runs a watch
// without a window.
#pragma once

#include <string>

namespace zarnek::app {

// The rack's stop, from any thread (the window's Stop, a console event, a service's control
// handler): every port's run is told to stop and stops as a run is stopped, and SuperviseRack
// returns `code` once every run has ended. The first stop's code counts: 0 for a person's Stop
// in the window and for the service manager's Stop, which are the way a watch is meant to end;
// the console's events as the POSIX signals that would have made them (15 for a closed console).
void StopRack(int code);

// Called once on the supervisor's thread when the first run of every port has been started:
// the moment a service reports itself running. None by default.
inline void (*rackStarted)() = nullptr;

// False for a service's rack: it attaches to no console and takes no console events (a service
// is sent the log-off and shutdown of every session, and its stop is the service manager's).
inline bool rackTakesConsole = true;

// The full path of the program's own file, for the runs it starts and the service's command.
std::wstring OwnProgramPath();

}  // namespace zarnek::app
