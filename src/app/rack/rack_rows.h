// What the rack's face shows of --ports and --watch: the columns, a row of text per port and
// the totals line, built from the commands' records for ui/, which never reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/rack/many_ports.h"
#include "app/rack/watch.h"
#include "ui/rack_view.h"

namespace zarnek::app {

// --ports: the port, the percent, the records, and the state or the outcome ("COM3", "42%",
// "120 of 400 records", "sending").
ui::RackFace PortsFace(std::size_t ports, bool quiet);
ui::RackRow PortRow(const PortRun& run, std::int64_t fileRecords);
// "8 ports: 5 completed, 1 failed, 0 stopped, 2 running".
std::string PortsTotals(const PortsCommand& command);

// --watch: the port, the state with the percent, the last download's time and outcome, and
// the counts ("COM3", "sending 42%", "23:16:33 completed", "2 completed, 0 failed"). The date
// goes before the time when the download was on another day than `nowStamp` (a LogStamp).
ui::RackFace WatchFace(std::size_t ports, bool quiet);
ui::RackRow WatchRow(const WatchedPort& port, std::string_view nowStamp);
// "4 ports watched, every 5 s: 12 completed, 1 failed".
std::string WatchTotals(const WatchCommand& command);

}  // namespace zarnek::app
