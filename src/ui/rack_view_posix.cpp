// The rack's face on a POSIX terminal: on a stderr that is a terminal whose window it fits, a
// block of one line per port and a totals line, drawn again in place at most a few times a
// second, with the ports' own lines above it; else each port's lines written as they come.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "sys/std_streams.h"
#include "ui/rack_view.h"

namespace zarnek::ui {

namespace {

// The block is drawn at most this often (ns): a few times a second.
constexpr std::uint64_t kDrawEveryNs = 250'000'000;

struct RackView {
    RackFace face;
    bool inPlace = false;  // stderr is a terminal and the block fits its window
    std::size_t width = 80;
    int drawn = 0;  // lines of the block on the screen
    bool dirty = true;
    std::uint64_t lastDrawNs = 0;
    std::string pendingText;
    std::vector<RackRow> rows;
    std::string totals;
};

RackView view;

}  // namespace

bool OpenRackView(const RackFace& face) {
    view = RackView{};
    view.face = face;
    view.rows.assign(face.rows, RackRow{});
    if (face.quiet || isatty(STDERR_FILENO) == 0) return false;
    winsize ws{};
    int lines = 24;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        lines = ws.ws_row;
        view.width = std::max<std::size_t>(ws.ws_col, 20);
    }
    view.inPlace = static_cast<int>(face.rows) + 2 <= lines;
    return view.inPlace;
}

void SetRackRow(std::size_t row, const RackRow& cells) {
    if (row >= view.rows.size() || view.rows[row] == cells) return;
    view.rows[row] = cells;
    view.dirty = true;
}

void SetRackTotals(std::string_view text) {
    if (view.totals == text) return;
    view.totals = text;
    view.dirty = true;
}

void RackText(std::string_view port, std::string_view line, sys::Priority priority) {
    std::string text(port);
    text += ": ";
    text += line;
    text += '\n';
    if (view.inPlace) {
        view.pendingText += text;
        view.dirty = true;
    } else {
        sys::WriteStreamLines(sys::Stream::Err, priority, text);
    }
}

void RackEndedLine(std::string_view line, sys::Priority priority) {
    if (view.face.quiet || view.inPlace) return;
    std::string text(line);
    sys::WriteStreamLines(sys::Stream::Err, priority, text + '\n');
}

int DrawRackView(std::uint64_t nowNs, bool now) {
    if (!view.inPlace || (!view.dirty && !now)) return -1;
    if (!now && nowNs - view.lastDrawNs < kDrawEveryNs) {
        return static_cast<int>((kDrawEveryNs - (nowNs - view.lastDrawNs)) / 1'000'000) + 1;
    }
    // One character short of the width: a line that fills the last column would wrap on some
    // terminals and push the block down.
    const std::size_t budget = view.width - 1;
    std::array<std::size_t, kRackColumns> widths{};
    for (const RackRow& row : view.rows) {
        for (std::size_t c = 0; c < kRackColumns; ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::string out;
    if (view.drawn > 0) out += "\r\x1b[" + std::to_string(view.drawn) + "A";
    if (!view.pendingText.empty()) {
        out += "\x1b[J" + view.pendingText;
        view.pendingText.clear();
    }
    for (const RackRow& row : view.rows) {
        out += LayRackRow(row, view.face.columns, widths, budget) + "\x1b[K\n";
    }
    out += view.totals.substr(0, budget) + "\x1b[K\n";
    view.drawn = static_cast<int>(view.rows.size()) + 1;
    sys::WriteStream(sys::Stream::Err, out);
    view.dirty = false;
    view.lastDrawNs = nowNs;
    return -1;
}

bool PumpRackView() { return false; }
bool RackStopRequested() { return false; }

// The last draw stays on the terminal, below it whatever comes next.
void FinishRackView(bool) { view.inPlace = false; }

}  // namespace zarnek::ui
