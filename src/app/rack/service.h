// What the command that follows the ports' runs tells a service manager and its journal: the
// status line of a --watch or --ports command, and the priority of each line it writes.
#pragma once

#include <string>
#include <string_view>

#include "app/rack/many_ports.h"
#include "app/rack/watch.h"
#include "app/single/notices.h"
#include "sys/std_streams.h"

namespace zarnek::app {

// "8 ports watched, every 5 s: 41 completed, 2 failed": the downloads since the start.
std::string WatchServiceStatus(const WatchCommand& command);
// "8 ports: 2 completed, 1 failed, 0 stopped, 5 running".
std::string PortsServiceStatus(const PortsCommand& command);

// A run's exit status: an error unless it completed (0) or was stopped (128 + a signal).
sys::Priority OutcomePriority(int status);
// A line of a port's run that is no report, as the command passes it on: the run's error
// notice ("Zarnek: 1.44: error: ...") and its own complaints ("zarnek: cannot write ...") are
// errors.
sys::Priority RunTextPriority(std::string_view line);
// A port that cannot be opened or a file not ready is a warning (the watch goes on); the state
// that follows either is not.
sys::Priority WatchStatePriority(WatchState state);

}  // namespace zarnek::app
