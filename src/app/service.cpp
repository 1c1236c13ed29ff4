// The status line for a service manager and the journal's priority of each line on stderr.
#include "app/service.h"

namespace zarnek::app {

// Adds up both counts over every watched port. Two ports with 3 completed and 0 failed, and 1 and
// 1, at an interval of 60 give "2 ports watched, every 60 s: 4 completed, 1 failed"; an empty list
// reads "0 ports" with zero totals.
std::string WatchServiceStatus(const WatchCommand& command) {
    int completed = 0;
    int failed = 0;
    for (const WatchedPort& port : command.ports) {
        completed += port.completed;
        failed += port.failed;
    }
    return std::to_string(command.ports.size()) + (command.ports.size() == 1 ? " port" : " ports") +
           " watched, every " + std::to_string(command.every) + " s: " + std::to_string(completed) +
           " completed, " + std::to_string(failed) + " failed";
}

std::string PortsServiceStatus(const PortsCommand& command) {
    const PortCounts c = CountPorts(command);
    std::string out = std::to_string(command.ports.size()) +
                      (command.ports.size() == 1 ? " port: " : " ports: ") +
                      std::to_string(c.completed) + " completed, " + std::to_string(c.failed) +
                      " failed, " + std::to_string(c.running) + " running";
    // The stopped count appears only when it is not zero, so the line keeps its three counts
    // otherwise.
    if (c.stopped > 0) out += ", " + std::to_string(c.stopped) + " stopped";
    return out;
}

sys::Priority NoticePriority(NoticeStyle style) {
    return style == NoticeStyle::Error ? sys::Priority::Error : sys::Priority::Info;
}

// Statuses 1 to 128 and negative ones are errors: 102 gives Error, while 0 and 130 give Info.
sys::Priority OutcomePriority(int status) {
    return status == 0 || status > 128 ? sys::Priority::Info : sys::Priority::Error;
}

sys::Priority RunTextPriority(std::string_view line) {
    const std::string errorNotice = std::string(kProgramTitle) + ": error: ";
    if (line.substr(0, errorNotice.size()) == errorNotice) return sys::Priority::Error;
    // The match is case-sensitive, so a captioned line such as "Zarnek: 1.44: Yes: retry 1 of 3"
    // falls through to Info. A line shorter than the prefix simply compares unequal.
    if (line.substr(0, 8) == "zarnek: ") return sys::Priority::Error;
    return sys::Priority::Info;
}

sys::Priority WatchStatePriority(WatchState state) {
    return state == WatchState::PortDown || state == WatchState::FileDown ? sys::Priority::Warning
                                                                          : sys::Priority::Info;
}

}  // namespace zarnek::app
