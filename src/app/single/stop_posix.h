// What a POSIX run guards from its first statement: the standard streams it writes to, and the
// signals that end it with what they leave behind.
#pragma once

namespace zarnek::app {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. A caller that closed
// one (`2>&-`) would otherwise hand its number to the next file opened, the port included, and
// the notices and the progress bar would go onto the wire. Call it before anything opens a file.
void OpenMissingStandardStreams();

// Every signal of sys::StopSignalSet ends the run with the port released and put back as
// found, the trace written out, `atStop` (async-signal-safe, may be null) called with the
// status, and status 128 + the signal; except a signal that was ignored when the program
// started (nohup, a background job of a script), which stays ignored. SIGPIPE and SIGXFSZ are
// ignored.
void InstallStopHandlers(void (*atStop)(int status));

}  // namespace zarnek::app
