// One port's own watch, cycle by cycle, apart from its endless loop so that a cycle can be run
// over the fakes.
#pragma once

#include <cstdint>
#include <string>

#include "app/rack/watch.h"
#include "link/lookup_file.h"

namespace zarnek::app {

// A cradle is set to the run's rate again this often while no terminal answers (ms).
inline constexpr std::uint32_t kCradleRefreshMs = 60'000;

// Set by RunWatchPort: each change of the port's state goes to the command on stderr.
extern bool reportWatchStates;

struct WatchPortRun {
    int port = 0;
    std::string version;
    std::string trace;  // the port's trace, begun afresh by each download; empty: none
    bool portOpen = false;
    bool cradleDue = true;  // set the cradle before the next greeting
    std::uint32_t cradleSetAt = 0;
    WatchLogState logState;
    WatchState reported = WatchState::Starting;  // what the command was told last
    std::string reportedWhy;
    int completed = 0;
    int failed = 0;
    link::LookupFileMark checkedFile;  // the file as the last check that found it ready
    std::uint32_t restMs = 0;          // the pause between cycles (ms)
    std::uint32_t restLeftMs = 0;      // what the last cycle left of it to be waited
};

enum class WatchCycle { PortDown, FileDown, Idle, Completed, Failed };

// One cycle: the port opened (and set up) if it is not open, the file checked, one greeting,
// and on its acknowledgement one download. What the log and the command are told follows each
// change of the port's state and the file's. An unanswered greeting's wait runs on into the
// pause after it; restLeftMs says what is left of that pause.
WatchCycle RunWatchCycle(WatchPortRun& run);

}  // namespace zarnek::app
