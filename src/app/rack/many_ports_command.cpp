// The --ports command from its fields to its status: the fields and the file taken once, the
// settings saved once, then every port's run at once through the platform part.
#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/rack/many_ports.h"
#include "app/single/notices.h"
#include "app/single/pass.h"
#include "app/single/run_setup.h"
#include "link/lookup_check.h"
#include "link/lookup_file.h"
#include "link/output.h"
#include "settings/command_line.h"
#include "sys/clocks.h"
#include "sys/same_file.h"
#include "sys/std_streams.h"

namespace zarnek::app {

namespace {

// The lookup file that the fields name over the loaded settings, or empty for none that may be
// opened (a refused FILE field, or a refused saved name that the fields leave in place).
std::string FieldsFileName(const settings::CommandFields& fields) {
    if (fields.fileRefused) return {};
    if (fields.Took(settings::CommandField::File)) return fields.values.fileName.data();
    return settings::fileNameRejected ? std::string() : settings::settingsRecord.fileName.data();
}

// The file, read once as a single run reads it, before any port is opened: a file that does not
// open, or a line that no record can hold (no retry can help, so none is asked), ends the
// command before a byte is sent. The file that passed stays open for the ports' runs, which
// inherit it (`held`): each reads that version, whatever becomes of the name. `detail` gets the
// log line's words for what the check found.
int CheckFileOnce(std::string& detail, HeldFile& held) {
    link::LookupCheck check;
    int checked = OpenCheckedLookup(check);
    link::ForgetLookupCheck();
    if (checked == 0 && !link::HoldLookupFileForRuns(held.handle)) {
        checked = FailWithNotice(link::NoticeKind::FileOpenFailed,
                                 "it cannot be held open for the ports");
    }
    if (checked != 0) link::CloseLookupFile();
    if (checked == 0) {
        portsCommand.fileRecords = check.records;
        portsCommand.fileChecked = true;
        portsCommand.fileSize = check.size;
        portsCommand.fileSum = check.checksum;
        held.given = true;
        held.size = check.size;
        held.sum = check.checksum;
    } else if (check.result == link::LookupCheckResult::LineTooLong) {
        detail = "line=" + std::to_string(check.longLine) +
                 " length=" + std::to_string(check.longLength);
    } else if (check.result == link::LookupCheckResult::Changed) {
        detail = "changed=1";
    }
    return checked;
}

void LogCommand(std::string_view version, int status, std::string_view detail) {
    if (!RunLogOpen()) return;
    AppendRunLogLine(FormatPortsLogLine(LogStamp(), version, portsCommand,
                                        settings::settingsRecord.fileName.data(), status, detail,
                                        sys::MonotonicNs() - portsCommand.startNs));
}

}  // namespace

int RunManyPorts(const char* text, std::string_view version, std::string& usageError) {
    if (const int refused = RefusePortsFields(text, usageError); refused != 0) return refused;
    // Every port's run writes its own trace; the command writes none. The log is opened and the
    // settings saved here, once, before any port's run starts.
    if (const int prepared = PrepareRunWithoutTrace(text, version, usageError); prepared != 0) {
        return prepared;
    }

    // The settings are saved: from here the command's own notices and lines name the ports of its
    // list, never the saved port, which it does not touch.
    settings::settingsRecord.portNumber = 0;
    portsCommand = PortsCommand{};
    portsCommand.startNs = sys::MonotonicNs();
    for (const int port : runOptions.ports) {
        PortRun run;
        run.port = port;
        portsCommand.ports.push_back(run);
    }
    std::string detail;
    HeldFile held;
    const int checked = CheckFileOnce(detail, held);
    if (checked != 0) {
        LogCommand(version, checked, detail);
        FinishRun();
        return checked;
    }
    std::vector<std::vector<std::string>> words;
    for (const int port : runOptions.ports) {
        words.push_back(PortRunWords(settings::settingsRecord, port, runOptions, held));
    }
    FollowPortRuns(words, runOptions.quiet);
    link::CloseLookupFile();
    const int status = CommandStatus(portsCommand);
    const std::string summary = FormatSummary(portsCommand);
    if (!runOptions.log.empty()) link::FollowAppendedStream(runOptions.log.c_str());
    // The status says how the downloads went; a summary that could not be written is told.
    if (sys::StreamAvailable(sys::Stream::Out) && !sys::WriteStream(sys::Stream::Out, summary)) {
        sys::WriteStream(sys::Stream::Err,
                         "zarnek: cannot write the summary: " + sys::LastStreamError() + "\n");
    }
    LogCommand(version, status, "");
    const PortCounts counts = CountPorts(portsCommand);
    if (portsCommand.stopSignal == 0) {
        PresentPortsSummary(summary,
                            counts.completed != static_cast<int>(portsCommand.ports.size()),
                            settings::settingsRecord.notifySuccess == 1, runOptions.quiet);
    }
    FinishRun();
    return status;
}

int FieldsPort(const settings::CommandFields& fields) {
    return fields.Took(settings::CommandField::Port) ? fields.values.portNumber : 0;
}

std::string TraceConflict(const settings::CommandFields& fields, const std::vector<int>& ports,
                          const std::string& trace) {
    if (trace.empty()) return {};
    // Every port writes a trace of its own from the start; in one stream they would run into
    // each other, with nothing to tell the ports' lines apart.
    if (link::NamesCallerStream(trace.c_str())) {
        return "the trace file " + trace +
               " is the command's own output: each port needs a trace of its own";
    }
    const std::string lookup = FieldsFileName(fields);
    for (const int port : ports) {
        const std::string name = TraceNameForPort(trace, port);
        // Whatever else names the null device, writing it overwrites nothing.
        if (link::NamesNullDevice(name.c_str())) continue;
        const struct {
            const char* path;
            const char* role;
        } files[] = {
            {lookup.c_str(), "the lookup file"},
            {settings::settingsPath.data(), "the settings file"},
            {runOptions.log.c_str(), "the log file"},
        };
        for (const auto& file : files) {
            if (file.path[0] != '\0' && sys::SameFile(name.c_str(), file.path)) {
                return "the trace file " + name + " is " + file.role;
            }
        }
    }
    return {};
}

int RefusePortsFields(const char* text, std::string& usageError) {
    const settings::CommandFields fields = settings::ParseCommandFields(text);
    if (const int named = FieldsPort(fields); named != 0) {
        usageError = "with --ports the PORT field is left out or 0, not " + std::to_string(named);
        return kUsageStatus;
    }
    usageError = TraceConflict(fields, runOptions.ports, runOptions.trace);
    return usageError.empty() ? 0 : kUsageStatus;
}

}  // namespace zarnek::app
