// The rack's face: one row per port and a totals line, handed over as text by the application,
// drawn as a list-view window on Windows and as a block of lines on a POSIX terminal. The face
// never reads the rack's state; one definition per platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/std_streams.h"

namespace zarnek::ui {

// A row's cells, in the columns' order. Four columns at most.
inline constexpr std::size_t kRackColumns = 4;
using RackRow = std::array<std::string, kRackColumns>;

struct RackColumn {
    const char* title = "";  // the list view's header ("Port", "State", ...); "" ends the list
    // On a terminal narrower than a whole row, the columns are shortened in the order of their
    // cut ranks, the highest first, each down to `keep` characters at most (at a blank where
    // there is one; 0: left out), until the row fits; then left out in the same order. 0 is
    // never cut.
    int cutRank = 0;
    int keep = 0;
    bool right = false;  // numbers: lined up on the right
};

struct RackFace {
    std::string title;  // the window's caption ("Download to 8 ports (Zarnek)")
    std::array<RackColumn, kRackColumns> columns{};
    std::size_t rows = 0;
    bool quiet = false;  // --quiet: no rows and no window, ever; RackText still writes
};

// Shows the face, all rows blank but for what SetRackRow gives them. False when nothing is
// shown (quiet, no terminal, no window could be made); every other call is then harmless.
bool OpenRackView(const RackFace& face);
void SetRackRow(std::size_t row, const RackRow& cells);
void SetRackTotals(std::string_view text);
// A port's own line (a notice it wrote): above the block on a terminal, on stderr otherwise,
// where the journal (when stderr is the journal's stream) takes it with `priority`.
void RackText(std::string_view port, std::string_view line, sys::Priority priority);
// The line of a port's run as it ends, for where no rows are drawn in place (stderr that is no
// terminal, or too few lines of it): written there as it comes, unless quiet; else the row
// shows it and the line is dropped.
void RackEndedLine(std::string_view line, sys::Priority priority);
// Draws what changed, at most a few times a second unless `now`; returns the ms until a draw
// is due again, or -1 when nothing waits.
int DrawRackView(std::uint64_t nowNs, bool now);

// Windows: the window's messages, handled; POSIX: nothing. True once a person asked to stop
// (Stop, the close box, Esc) since the view opened.
bool PumpRackView();
bool RackStopRequested();

// After the rack's end: Stop becomes Close; with `keep` the call returns only once a person
// closed the window (Windows), else the face goes at once.
void FinishRackView(bool keep);

// A terminal's line for a row: the cells lined up on `widths` (each column's widest cell) two
// blanks apart when that fits `budget` characters; else as they are, two blanks apart, or one;
// else cut as RackColumn says. Never longer than `budget`; portable, for the test of it.
std::string LayRackRow(const RackRow& cells, const std::array<RackColumn, kRackColumns>& columns,
                       const std::array<std::size_t, kRackColumns>& widths, std::size_t budget);

}  // namespace zarnek::ui
