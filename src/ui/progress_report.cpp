// The progress reports of a port's own run to its --ports command, shared by both platforms'
// progress sinks.
#include "ui/progress_report.h"

#include <charconv>

#include "link/output.h"
#include "link/transfer.h"

namespace zarnek::ui {

bool reportToParent = false;

namespace {

std::int32_t lastPercent = -1;  // as last reported
std::int32_t seenPercent = 0;   // as the sink last gave it
std::int64_t lastRecords = -1;
std::uint64_t lastNs = 0;

template <typename T>
bool TakeNumber(std::string_view& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

void Report(std::int32_t percent, bool force) {
    if (!reportToParent) return;
    const std::uint64_t now = link::MonotonicNs();
    const std::int64_t records = link::recordsAcknowledged;
    // A few reports a second whatever the file's size: 255 ports' reports cost their command
    // next to nothing, and its display still follows each port within a second.
    const bool moved = percent != lastPercent || records != lastRecords;
    if (!force && (!moved || now - lastNs < kReportEveryNs)) return;
    lastPercent = percent;
    lastRecords = records;
    lastNs = now;
    // One write of a few bytes: whole in the pipe, whatever else the run writes around it.
    link::WriteStream(link::Stream::Err, FormatProgressReport(percent, records));
}

}  // namespace

std::string FormatProgressReport(std::int32_t percent, std::int64_t records) {
    return std::string(1, kReportMark) + "progress " + std::to_string(percent) + ' ' +
           std::to_string(records) + '\n';
}

bool ParseProgressReport(std::string_view line, std::int32_t& percent, std::int64_t& records) {
    constexpr std::string_view head = "\x1eprogress ";
    if (line.substr(0, head.size()) != head) return false;
    line.remove_prefix(head.size());
    std::int32_t p = 0;
    std::int64_t r = 0;
    if (!TakeNumber(line, p) || line.empty() || line.front() != ' ') return false;
    line.remove_prefix(1);
    if (!TakeNumber(line, r) || !line.empty() || p < 0 || r < 0) return false;
    percent = p > 100 ? 100 : p;
    records = r;
    return true;
}

void ReportProgress(std::int32_t percent) {
    seenPercent = percent;
    Report(percent, false);
}

void ReportProgressEnd() { Report(seenPercent, true); }

}  // namespace zarnek::ui
