// The steps of a download pass, as the single run, a --ports command and a watch take them: the
// lookup file opened and checked, the port opened, the line and the cradle set up, the transfer.
#pragma once

#include <optional>
#include <string>

#include "app/options/options.h"
#include "link/lookup_check.h"
#include "link/notice.h"

namespace zarnek::app {

// Opens the lookup file and reads it through once, before the port is opened or the file sent
// again: a file refused by name (a field that did not fit, the trace or the log), a line that
// fits no record, or a file that is not what its open found would fail every attempt, so no byte
// of it goes out and no retry is offered. 0 when the transfer may go on, else the status of the
// notice shown, with the check's detail; `check` gets what the read found. The file may be left
// open either way.
// A port's run of --ports (runOptions.held) opens the file that its command holds instead, and
// fails as a change does (RecordRejected) when its check does not find the command's version.
int OpenCheckedLookup(link::LookupCheck& check);
// The detail of that failure: what this check found, and what the command's found.
std::string HeldFileChangedDetail(const HeldFile& held, const link::LookupCheck& check);

// Opens port `portNumber` and sets up its line (SetUpPassLine). Nothing when the port is ready,
// else the failure (PortOpenFailed, CradleSetupFailed or PortSetupFailed), not shown; a port
// that opened is left open for the caller to close once it has told the failure.
std::optional<link::NoticeKind> OpenPassPort(int portNumber);
// The open port's line set to the run's rate, with the cradle set to it first where the link
// mode has one. Nothing, or the failure (CradleSetupFailed, PortSetupFailed), not shown, with
// the port left open.
std::optional<link::NoticeKind> SetUpPassLine();

}  // namespace zarnek::app
