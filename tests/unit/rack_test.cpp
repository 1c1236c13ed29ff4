// The rack's face as a terminal shows it: each port's row built from the commands' records, and
// laid out to a width, whole at 80 columns and cut by what is needed least when narrower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rack/rack_rows.h"
#include "ui/rack_view.h"

namespace zarnek {
namespace {

using Lines = std::vector<std::string>;

// The block's lines as the terminal's view lays them out: lined up on each column's widest cell.
Lines Lay(const ui::RackFace& face, const std::vector<ui::RackRow>& rows, std::size_t budget) {
    std::array<std::size_t, ui::kRackColumns> widths{};
    for (const ui::RackRow& row : rows) {
        for (std::size_t c = 0; c < ui::kRackColumns; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    Lines out;
    for (const ui::RackRow& row : rows) {
        // Two blanks stand between columns only, never inside a cell.
        for (const std::string& cell : row) EXPECT_EQ(cell.find("  "), std::string::npos) << cell;
        const std::string line = ui::LayRackRow(row, face.columns, widths, budget);
        EXPECT_LE(line.size(), budget) << line;
        out.push_back(line);
    }
    return out;
}

constexpr const char* kNow = "2027-01-02T23:40:00+00:00";

app::WatchedPort Watched(int port, app::WatchState state, std::string why, int percent) {
    app::WatchedPort p;
    p.port = port;
    p.state = state;
    p.why = std::move(why);
    p.percent = percent;
    return p;
}

void Downloaded(app::WatchedPort& p, const char* stamp, int status, int completed, int failed) {
    p.hasLast = true;
    p.lastStamp = stamp;
    p.lastStatus = status;
    p.completed = completed;
    p.failed = failed;
}

TEST(RackRows, AWatchRowSaysEachThingInFewWords) {
    app::WatchedPort p = Watched(12, app::WatchState::Downloading, "", 5);
    EXPECT_EQ(app::WatchRow(p, kNow), (ui::RackRow{"COM12", "sending 5%, 0 records",
                                                   "no download yet", "0 completed, 0 failed"}));
    Downloaded(p, "2027-01-02T23:16:33+00:00", 105, 12, 3);
    EXPECT_EQ(app::WatchRow(p, kNow)[2], "23:16:33 failed (terminal not ready)");
    // Another day than today: the date too.
    Downloaded(p, "2027-01-01T23:16:33+00:00", 0, 12, 3);
    EXPECT_EQ(app::WatchRow(p, kNow)[2], "2027-01-01 23:16:33 completed");
    p = Watched(3, app::WatchState::PortDown, "No such file or directory", 0);
    EXPECT_EQ(app::WatchRow(p, kNow)[1], "port down: No such file or directory");
    p.state = app::WatchState::Waiting;
    EXPECT_EQ(app::WatchRow(p, kNow)[1], "waiting");
}

TEST(RackLayout, AWatchRowIsWholeAt80ColumnsAndLosesTheLeastNeededFirst) {
    std::vector<app::WatchedPort> ports = {
        Watched(3, app::WatchState::Waiting, "", 0),
        Watched(12, app::WatchState::Downloading, "", 42),
        Watched(4, app::WatchState::PortDown, "No such file or directory", 0),
    };
    Downloaded(ports[0], "2027-01-02T23:16:33+00:00", 0, 124, 0);
    Downloaded(ports[1], "2027-01-02T23:16:30+00:00", 105, 12, 3);
    ports[1].records = 120;
    const ui::RackFace face = app::WatchFace(ports.size(), false);
    std::vector<ui::RackRow> rows;
    for (const app::WatchedPort& p : ports) rows.push_back(app::WatchRow(p, kNow));
    struct Case {
        std::size_t budget;
        Lines lines;
    };
    const Case cases[] = {
        {119,
         {"COM3   waiting                               23:16:33 completed                    "
          "124 completed, 0 failed",
          "COM12  sending 42%, 120 records              23:16:30 failed (terminal not ready)  "
          "12 completed, 3 failed",
          "COM4   port down: No such file or directory  no download yet                       "
          "0 completed, 0 failed"}},
        // 80 columns: whole, two blanks apart where they fit, else one.
        {79,
         {"COM3  waiting  23:16:33 completed  124 completed, 0 failed",
          "COM12 sending 42% 23:16:30 failed (terminal not ready) 12 completed, 3 failed",
          "COM4 port down: No such file or directory no download yet 0 completed, 0 failed"}},
        // Narrower: first why a port is down, then the outcome's reason, then the counts.
        {59,
         {"COM3  waiting  23:16:33 completed  124 completed, 0 failed",
          "COM12 sending 42% 23:16:30 failed 12 completed, 3 failed",
          "COM4 port down: No no download yet 0 completed, 0 failed"}},
        {39,
         {"COM3 waiting 23:16:33 completed", "COM12 sending 42% 23:16:30 failed",
          "COM4 port down no download yet"}},
        {20, {"COM3", "COM12", "COM4 no download yet"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lay(face, rows, c.budget), c.lines) << c.budget;
}

TEST(RackLayout, APortsRowKeepsItsWordsAt40Columns) {
    std::vector<app::PortRun> runs(3);
    runs[0].port = 3;
    runs[0].phase = app::PortPhase::Sending;
    runs[0].percent = 42;
    runs[0].records = 120;
    runs[1].port = 14;
    runs[1].percent = 100;
    runs[1].records = 400;
    app::EndPortRun(runs[1], 0, 0);
    runs[2].port = 255;
    app::EndPortRun(runs[2], 105, 0);
    const ui::RackFace face = app::PortsFace(runs.size(), false);
    std::vector<ui::RackRow> rows;
    for (const app::PortRun& r : runs) rows.push_back(app::PortRow(r, 400));
    EXPECT_EQ(Lay(face, rows, 79),
              (Lines{"COM3     42%  120 of 400 records  sending",
                     "COM14   100%  400 of 400 records  completed",
                     "COM255    0%    0 of 400 records  failed (terminal not ready), status=105"}));
    // The records go first, then the percent and the status; the outcome's words stay, its
    // reason whole or not at all.
    EXPECT_EQ(Lay(face, rows, 39), (Lines{"COM3  42%  120 of 400 records  sending",
                                          "COM14 100% 400 of 400 records completed",
                                          "COM255 failed (terminal not ready)"}));
    EXPECT_EQ(Lay(face, rows, 24),
              (Lines{"COM3 42% sending", "COM14 100% completed", "COM255 failed"}));
}

}  // namespace
}  // namespace zarnek
