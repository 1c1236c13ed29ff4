// The supervisor's portable part: the reading of what a port's run writes, and the restart time.
#include "app/rack/supervisor.h"

#include <algorithm>

#include "ui/progress_report.h"

namespace zarnek::app {

bool NextRunLine(RackRun& run, std::string_view& bytes, std::string& line) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::size_t room = kLongestRunLine - run.partial.size();
        const std::size_t take = std::min(nl == std::string_view::npos ? bytes.size() : nl, room);
        const bool ended = take == nl;
        run.partial.append(bytes.substr(0, take));
        bytes.remove_prefix(ended ? take + 1 : take);
        if (!ended && run.partial.size() < kLongestRunLine) return false;
        line.swap(run.partial);
        run.partial.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' CR LF
        return true;
    }
    return false;
}

bool TakeProgress(RackRun& run, std::string_view line) {
    std::int32_t percent = 0;
    std::int64_t records = 0;
    if (!ui::ParseProgressReport(line, percent, records)) return false;
    run.percent = percent;
    run.records = records;
    return true;
}

void EndRackRun(RackRun& run, int status, std::uint64_t nowNs) {
    run.status = status;
    run.endNs = nowNs;
}

std::uint64_t RestartAtNs(std::uint64_t nowNs, int everySeconds) {
    return nowNs + static_cast<std::uint64_t>(everySeconds) * 1'000'000'000ull;
}

}  // namespace zarnek::app
