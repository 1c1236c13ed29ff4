// The status line for a service manager and the journal's priority of each line on stderr.
#include "app/rack/service.h"

#include "app/rack/rack_rows.h"

namespace zarnek::app {

// The status is the line that a person sees under the rack's rows.
std::string WatchServiceStatus(const WatchCommand& command) { return WatchTotals(command); }

std::string PortsServiceStatus(const PortsCommand& command) { return PortsTotals(command); }

sys::Priority OutcomePriority(int status) {
    return status == 0 || status > 128 ? sys::Priority::Info : sys::Priority::Error;
}

sys::Priority RunTextPriority(std::string_view line) {
    const std::string errorNotice = std::string(kProgramTitle) + ": error: ";
    if (line.substr(0, errorNotice.size()) == errorNotice) return sys::Priority::Error;
    if (line.substr(0, 8) == "zarnek: ") return sys::Priority::Error;
    return sys::Priority::Info;
}

sys::Priority WatchStatePriority(WatchState state) {
    return state == WatchState::PortDown || state == WatchState::FileDown ? sys::Priority::Warning
                                                                          : sys::Priority::Info;
}

}  // namespace zarnek::app
