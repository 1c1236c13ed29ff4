// How a port's own run of a --ports command tells the command its progress: one short line on
// its stderr per report, which the command reads from a pipe apart from the run's other text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnek::ui {

// A report line begins with this byte, which no notice and no other text of a run holds.
inline constexpr char kReportMark = '\x1e';

// While the file is sent, a report goes out when the percentage or the records moved and this
// long has passed since the last one; the end of the sending is always reported.
inline constexpr std::uint64_t kReportEveryNs = 250'000'000;

// Set by the entry point of a port's own run (--port-child): the progress sink reports.
extern bool reportToParent;

// The report of `percent` and the records acknowledged so far, ending in '\n'.
std::string FormatProgressReport(std::int32_t percent, std::int64_t records);
// True when `line` (without its '\n') is a report; then its values are taken.
bool ParseProgressReport(std::string_view line, std::int32_t& percent, std::int64_t& records);

// Called by the progress sink at each SetProgress: writes a report when reportToParent is set,
// something moved and kReportEveryNs has passed since the last.
void ReportProgress(std::int32_t percent);
// At CloseProgress: the last percentage with the records acknowledged in the end.
void ReportProgressEnd();

}  // namespace zarnek::ui
