// The rack's rows laid out as a terminal's lines: lined up where they fit, cut by the columns'
// ranks where they do not.
#include <algorithm>

#include "ui/rack_view.h"

namespace zarnek::ui {

namespace {

std::size_t ColumnCount(const std::array<RackColumn, kRackColumns>& columns) {
    std::size_t n = 0;
    while (n < kRackColumns && columns[n].title[0] != '\0') ++n;
    return n;
}

// The cells that are shown (empty ones left out) joined `gap` blanks apart, each padded to
// `widths` unless `widths` is null.
std::string Join(const RackRow& cells, const std::array<RackColumn, kRackColumns>& columns,
                 std::size_t n, const std::array<std::size_t, kRackColumns>* widths,
                 std::size_t gap) {
    std::string out;
    for (std::size_t c = 0; c < n; ++c) {
        if (cells[c].empty() && widths == nullptr) continue;
        if (!out.empty()) out.append(gap, ' ');
        const std::size_t pad =
            widths == nullptr ? 0 : (*widths)[c] - std::min((*widths)[c], cells[c].size());
        if (columns[c].right) out.append(pad, ' ');
        out += cells[c];
        // The last column needs no blanks after it.
        if (!columns[c].right && c + 1 < n) out.append(pad, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// `cell` at most `limit` long, at its last blank before the limit where it has one, and
// without the marks that would dangle at the end.
std::string Shorten(const std::string& cell, std::size_t limit) {
    if (cell.size() <= limit) return cell;
    std::size_t end = limit;
    const std::size_t blank = cell.rfind(' ', limit);
    if (blank != std::string::npos && blank > 0) end = blank;
    std::string out = cell.substr(0, end);
    // A reason in parentheses goes whole or not at all.
    const std::size_t open = out.rfind(" (");
    if (open != std::string::npos && out.find(')', open) == std::string::npos) out.resize(open);
    while (!out.empty() &&
           (out.back() == ' ' || out.back() == ',' || out.back() == ':' || out.back() == '(')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

std::string LayRackRow(const RackRow& cells, const std::array<RackColumn, kRackColumns>& columns,
                       const std::array<std::size_t, kRackColumns>& widths, std::size_t budget) {
    const std::size_t n = ColumnCount(columns);
    std::string line = Join(cells, columns, n, &widths, 2);
    if (line.size() <= budget) return line;
    for (const std::size_t gap : {2u, 1u}) {
        line = Join(cells, columns, n, nullptr, gap);
        if (line.size() <= budget) return line;
    }
    int top = 0;
    for (std::size_t c = 0; c < n; ++c) top = std::max(top, columns[c].cutRank);
    RackRow cut = cells;
    // Shortened, then left out, each pass in rank order.
    for (const bool leaveOut : {false, true}) {
        for (int rank = top; rank > 0; --rank) {
            for (std::size_t c = 0; c < n; ++c) {
                if (columns[c].cutRank != rank) continue;
                const std::size_t over = line.size() - budget;
                const std::size_t keep = static_cast<std::size_t>(std::max(columns[c].keep, 0));
                if (leaveOut || keep == 0) {
                    cut[c].clear();
                } else if (cut[c].size() > keep) {
                    cut[c] = Shorten(cut[c],
                                     std::max(keep, cut[c].size() - std::min(over, cut[c].size())));
                }
                line = Join(cut, columns, n, nullptr, 1);
                if (line.size() <= budget) return line;
            }
        }
    }
    line.resize(std::min(line.size(), budget));
    return line;
}

}  // namespace zarnek::ui
