// The stop signals of a POSIX run (SIGINT, SIGTERM, SIGHUP) and what they leave behind.
#pragma once

namespace zarnek::app {

// SIGINT, SIGTERM and SIGHUP end the run with the port released and put back as found, the
// trace written out, `atStop` (async-signal-safe, may be null) called with the status, and
// status 128 + the signal; SIGPIPE is ignored.
void InstallStopHandlers(void (*atStop)(int status));

}  // namespace zarnek::app
