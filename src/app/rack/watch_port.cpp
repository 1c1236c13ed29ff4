// One port's watch: the port kept open, the file checked and the terminal greeted once every
// --every seconds, and the whole file sent to a terminal that answers, for as long as it runs.
#include "app/rack/watch_port.h"

#include <optional>
#include <string>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/rack/watch.h"
#include "app/single/notices.h"
#include "app/single/pass.h"
#include "app/single/run_setup.h"
#include "link/cradle.h"
#include "link/exchange.h"
#include "link/lookup_check.h"
#include "link/lookup_file.h"
#include "link/output.h"
#include "link/progress_sink.h"
#include "link/run_display.h"
#include "link/serial_link.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "settings/settings.h"
#include "sys/clocks.h"
#include "sys/std_streams.h"
#include "ui/progress.h"

namespace zarnek::app {

namespace {

using link::kAcknowledgement;
using link::kGreeting;

const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

void Report(const WatchReport& report) {
    if (reportWatchStates) sys::WriteStream(sys::Stream::Err, FormatWatchReport(report));
}

void ReportState(WatchPortRun& run, WatchState state, std::string_view why) {
    if (state == run.reported && why == run.reportedWhy) return;
    run.reported = state;
    run.reportedWhy = why;
    WatchReport report;
    report.state = state;
    report.why = why;
    Report(report);
}

void LogLine(const std::string& line) {
    if (!line.empty()) AppendRunLogLine(line);
}

// The time stamp is taken only for a line that is written: an idle port's cycle asks none.
void NotePort(WatchPortRun& run, bool down, std::string_view why) {
    if (PortStateMoves(run.logState, down, why)) {
        LogLine(NotePortState(run.logState, down, why, LogStamp(), run.version, run.port));
    }
}

void PortDown(WatchPortRun& run, std::string_view why) {
    NotePort(run, true, why);
    ReportState(run, WatchState::PortDown, why);
}

void ClosePort(WatchPortRun& run) {
    link::CloseSerialLink();
    run.portOpen = false;
}

// Why a port's step failed, as the watch words it.
std::string StepWhy(link::NoticeKind failure) {
    switch (failure) {
        case link::NoticeKind::PortOpenFailed:
            return link::LastOpenFailure();
        case link::NoticeKind::CradleSetupFailed:
            return "the cradle did not answer";
        default:
            break;
    }
    return "the port refused the line settings";
}

// What a port's step found: true when the port is ready, else the port is closed and down.
bool PortReady(WatchPortRun& run, std::optional<link::NoticeKind> failure) {
    if (failure) {
        if (*failure != link::NoticeKind::PortOpenFailed) ClosePort(run);
        PortDown(run, StepWhy(*failure));
        return false;
    }
    run.portOpen = true;
    run.cradleDue = false;
    run.cradleSetAt = sys::TickCount();
    return true;
}

// The cradle set to the run's rate and the line settings applied, as a run's pass does them.
bool SetUpLine(WatchPortRun& run) { return PortReady(run, SetUpPassLine()); }

bool OpenPort(WatchPortRun& run) { return PortReady(run, OpenPassPort(run.port)); }

void PortGone(WatchPortRun& run) {
    const char* why = link::DeviceGoneReason();
    ClosePort(run);
    PortDown(run, std::string("the device went away (") + (why != nullptr ? why : "?") + ")");
}

// A name such as comN or a udev link may come to lead to another device while the one open
// stays: the terminal docked on the new one would never be greeted. The port is opened again by
// its name, and the move is logged once.
bool FollowPortName(WatchPortRun& run) {
    if (link::PortNameLeadsToOpenDevice()) return true;
    ClosePort(run);
    LogLine(FormatPortChangeLine(LogStamp(), run.version, run.port));
    return OpenPort(run);
}

// Whether the trace or the log is now the file that the last good check marked, as
// IsRunOutputFile would find it for a file that exists: one look at each name.
bool OutputIsMarked(const char* name, const WatchPortRun& run) {
    for (const std::string* output : {&runOptions.trace, &runOptions.log}) {
        if (!output->empty() &&
            (*output == name || link::NameLeadsToMarkedFile(output->c_str(), run.checkedFile))) {
            return true;
        }
    }
    return false;
}

// Why the file did not open for the watch, in the system's words where it has them.
std::string FileOpenWhy() {
    if (settings::fileNameRejected) return "the file name was refused";
    if (IsRunOutputFile(settings::settingsRecord.fileName.data())) {
        return "the file is the trace or the log";
    }
    const std::string& why = link::LastLookupOpenError();
    return why.empty() ? "it cannot be opened" : why;
}

// The file as the send would take it: it opens, every line fits a record, it holds still while
// it is read. Empty when it is ready, else why not.
std::string FileNotReady(WatchPortRun& run) {
    const char* name = settings::settingsRecord.fileName.data();
    if (settings::fileNameRejected) return "the file name was refused";
    // The same file as at the last check that found it ready, unchanged, not locked and not
    // become the trace or the log: reading it whole again, or even opening it for good, at every
    // greeting would only cost the idle port. The download opens it afresh and checks it at that
    // open.
    if (link::LookupFileStillMarked(name, run.checkedFile) && !OutputIsMarked(name, run)) {
        return {};
    }
    if (IsRunOutputFile(name)) return "the file is the trace or the log";
    link::ForgetLookupCheck();
    if (!link::OpenLookupFile(name)) return FileOpenWhy();
    const link::LookupFileMark mark = link::MarkOfLookupFile();
    if (mark.valid && mark == run.checkedFile) {
        link::CloseLookupFile();
        return {};
    }
    const link::LookupCheck check = link::CheckOpenLookupFile();
    link::CloseLookupFile();
    link::ForgetLookupCheck();
    run.checkedFile = check.result == link::LookupCheckResult::Ok ? mark : link::LookupFileMark{};
    switch (check.result) {
        case link::LookupCheckResult::Ok:
            return {};
        case link::LookupCheckResult::OpenFailed:
            return "it cannot be opened";
        case link::LookupCheckResult::LineTooLong:
            return "line " + std::to_string(check.longLine) + " holds " +
                   std::to_string(check.longLength) + " bytes; a record holds " +
                   std::to_string(link::kMaxRecordData);
        case link::LookupCheckResult::Changed:
            break;
    }
    return "it changed while it was read";
}

// The trace holds the last download only: it is begun afresh once a terminal has answered, with
// the greeting that it answered, and the idle greetings before it are never written.
void BeginDownloadTrace(const std::string& path) {
    if (path.empty()) return;
    if (!link::trace::Start(path.c_str())) {
        sys::WriteStream(sys::Stream::Err, "zarnek: cannot write the trace file " + path + ": " +
                                               link::LastOutputError() + "\n");
        return;
    }
    link::trace::Sent(Bytes(kGreeting), kGreeting.size(), true, link::trace::Now());
    link::trace::Received(Bytes(kAcknowledgement), kAcknowledgement.size());
}

void EndDownloadTrace(const std::string& path) {
    std::string why;
    if (!link::trace::Stop(&why)) {
        sys::WriteStream(sys::Stream::Err, "zarnek: the trace file " + path +
                                               " could not be written whole: " + why + "\n");
    }
}

// The download once the terminal has acknowledged the greeting: exactly a run's attempt from
// its first record on, the file opened afresh and checked again at that open. `why` gets what a
// failure that came from the file was: the check's detail, or a change while it was sent.
int Download(std::string& why) {
    // The link shows what it meets as a pass of the main loop does: the program's notices and
    // the progress display of its ui.
    link::UseRunDisplay({ShowLinkNotice, ui::OpenProgress, ui::SetProgress, ui::CloseProgress});
    link::LookupCheck check;
    if (const int checked = OpenCheckedLookup(check); checked != 0) {
        link::CloseLookupFile();
        why = LookupCheckDetail(check);
        if (why.empty()) why = FileOpenWhy();
        return checked;
    }
    const int result = link::SendGreetedFile();
    // A record that the terminal refused and a file that moved under the send both end in a
    // rejected record; only the file can tell them apart, while it is still open.
    if (result != 1 && link::attemptFailure == link::NoticeKind::RecordRejected &&
        !link::DeviceGone() && link::LookupFileChanged()) {
        why = "the file changed while it was sent";
    }
    link::CloseLookupFile();
    // The transfer has shown why it failed.
    return result == 1 ? 0 : -static_cast<int>(link::attemptFailure);
}

}  // namespace

bool reportWatchStates = false;

WatchCycle RunWatchCycle(WatchPortRun& run) {
    run.restLeftMs = run.restMs;
    if (!run.portOpen && !OpenPort(run)) return WatchCycle::PortDown;
    if (!FollowPortName(run)) return WatchCycle::PortDown;
    const std::string notReady = FileNotReady(run);
    // Nothing of a file that is not ready reaches a terminal; the port is greeted again once it
    // is.
    if (FileStateMoves(run.logState, !notReady.empty(), notReady)) {
        LogLine(NoteFileState(run.logState, !notReady.empty(), notReady, LogStamp(), run.version,
                              run.port, settings::settingsRecord.fileName.data()));
    }
    if (!notReady.empty()) {
        ReportState(run, WatchState::FileDown, notReady);
        return WatchCycle::FileDown;
    }
    // A cradle may have lost its power, and with it the rate it was set to.
    if (settings::settingsRecord.linkMode != settings::LinkMode::Direct &&
        (run.cradleDue || sys::ElapsedSince(run.cradleSetAt) >= kCradleRefreshMs) &&
        !SetUpLine(run)) {
        return WatchCycle::PortDown;
    }
    NotePort(run, false, {});
    ReportState(run, WatchState::Waiting, {});

    link::SetLinkTimeouts(link::kTransferTimeouts);
    run.restLeftMs = link::ExchangeThenRest(Bytes(kGreeting), kGreeting.size(), run.restMs);
    if (link::DeviceGone()) {
        PortGone(run);
        return WatchCycle::PortDown;
    }
    // No terminal is asking: nothing is shown or written for it.
    if (!link::ReplyIsAcknowledgement()) return WatchCycle::Idle;

    BeginDownloadTrace(run.trace);
    const std::uint64_t start = sys::MonotonicNs();
    NotePassStart(start);
    passAttempts = 1;
    link::recordsAcknowledged = 0;
    link::bytesAcknowledged = 0;
    ReportState(run, WatchState::Downloading, {});
    std::string why;
    const int status = Download(why);
    const std::uint64_t ns = sys::MonotonicNs() - start;
    LogPass(
        PassReport{status, passAttempts, link::recordsAcknowledged, link::bytesAcknowledged, ns});
    WatchReport ended;
    ended.kind = WatchReport::Kind::Ended;
    ended.status = status;
    ended.records = link::recordsAcknowledged;
    ended.ms = ns / 1'000'000;
    ended.why = why;
    Report(ended);
    // The next report says what the port does now, even when it is what it did before.
    run.reported = WatchState::Downloading;
    ++(status == 0 ? run.completed : run.failed);
    if (status != 0) run.cradleDue = true;
    if (link::DeviceGone()) {
        PortGone(run);
    } else {
        link::PurgeReceive();
    }
    EndDownloadTrace(run.trace);
    return status == 0 ? WatchCycle::Completed : WatchCycle::Failed;
}

}  // namespace zarnek::app
