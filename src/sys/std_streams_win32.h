// The standard handles of a Windows run, taken before anything else is opened.
#pragma once

namespace zarnek::sys {

// Reads the standard output and error handles that the caller gave, and keeps those that name
// something now. Call it first in WinMain, before the port or any file is opened: a number that
// named nothing at start (a launcher that passed a made-up or stale handle without inheriting
// it) would otherwise name the port or the log once an open had taken that number, and the
// notices would go down the wire or into the file. Later calls change nothing.
void TakeStandardHandles();

}  // namespace zarnek::sys
