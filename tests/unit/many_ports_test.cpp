// The --ports command's portable parts: the port list, the option rules that come with it, the
// words and the Windows command line that start each port's run (read back by the run's own
// grammar), the trace names, the runs' reports, and the summary, status and log line.
#include "app/rack/many_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options/options.h"
#include "app/ports/port_list.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fakes.h"
#include "ui/progress_report.h"

namespace zarnek {
namespace {

using app::PortPhase;
using app::PortRun;

// The list comes back sorted by port, whatever order the text has: "12,3" gives 3 and then 12.
// Leading zeros are read as decimal, so "007" is port 7, and a range may start and end on the same
// port.
TEST(PortList, TakesPortsAndRangesInPortOrder) {
    struct Row {
        const char* text;
        std::vector<int> ports;
    };
    const Row rows[] = {
        {"3", {3}},        {"3,5", {3, 5}},     {"3,5,7-12", {3, 5, 7, 8, 9, 10, 11, 12}},
        {"12,3", {3, 12}}, {"1,255", {1, 255}}, {"9-9", {9}},
        {"007", {7}},
    };
    for (const Row& r : rows) {
        std::vector<int> ports;
        std::string error;
        EXPECT_TRUE(app::ParsePortList(r.text, ports, error)) << r.text << ": " << error;
        EXPECT_EQ(ports, r.ports) << r.text;
    }
    // The widest range touches both limits, 1 and 255, so an off-by-one at either end changes the
    // count of 255. Formatting it again has to give back the same short text.
    std::vector<int> all;
    std::string error;
    ASSERT_TRUE(app::ParsePortList("1-255", all, error));
    EXPECT_EQ(all.size(), 255u);
    EXPECT_EQ(app::FormatPortList(all), "1-255");
    // Longer runs of neighbours are joined and pairs are not: 7, 8, 9, 10 becomes "7-10", while
    // 12, 13 stays "12,13".
    EXPECT_EQ(app::FormatPortList({3, 5, 7, 8, 9, 10, 12, 13}), "3,5,7-10,12,13");
}

// A refused list has to say why and leave no ports behind, so that a caller cannot go on with the
// part that was read before the bad item.
TEST(PortList, RefusesEveryOtherText) {
    struct Row {
        const char* text;
        const char* why;  // a part of the error
    };
    // The long number checks that a value too big for an integer is reported as out of range
    // instead of wrapping round to a valid port. Blanks and signs are refused as well, though
    // common number parsers skip or accept them. For overlapping ranges the first doubled port is
    // named: "1-4,2-3" reports port 2.
    const Row rows[] = {
        {"0", "out of range"},
        {"256", "out of range"},
        {"3,99999999999999999999", "out of range"},
        {"250-260", "out of range"},
        {"12-7", "ends below its start"},
        {"3,3", "port 3 named twice"},
        {"3-6,5", "port 5 named twice"},
        {"1-4,2-3", "port 2 named twice"},
        {"", "empty item"},
        {",3", "empty item"},
        {"3,,5", "empty item"},
        {"3,", "empty item"},
        {"x", "not a port"},
        {"3 ", "not a port"},
        {" 3", "not a port"},
        {"+3", "not a port"},
        {"-3", "not a port"},
        {"3-", "not a port"},
        {"3-5-7", "not a port"},
        {"COM3", "not a port"},
        {"3;5", "not a port"},
    };
    for (const Row& r : rows) {
        // The vector starts with a port in it, so the check for empty below proves that the parser
        // clears old contents; with an empty vector it would pass even if the parser left its
        // output alone.
        std::vector<int> ports = {1};
        std::string error;
        EXPECT_FALSE(app::ParsePortList(r.text, ports, error)) << r.text;
        EXPECT_TRUE(ports.empty()) << r.text;
        EXPECT_NE(error.find(r.why), std::string::npos) << r.text << ": " << error;
    }
}

// Wraps plain strings as the words ParseOptions takes. The 0 stands in for a position in a command
// text, as these words were not cut from one; ReadBack uses SplitCommandText where the position
// matters.
std::vector<app::CommandWord> Words(const std::vector<std::string>& words) {
    std::vector<app::CommandWord> out;
    for (const auto& w : words) out.push_back({w, 0});
    return out;
}

// ParseOptions checks the port list itself, so an error of ParsePortList comes out with "--ports:
// " in front of it. A missing list and an empty one give the same error, and the option has to
// stand before the fields.
TEST(PortsOptions, GoWithTheFieldsQuietRetriesLogAndTrace) {
    struct Row {
        std::vector<std::string> words;
        const char* error;  // "" when taken
    };
    const Row rows[] = {
        {{"--ports", "3-5", "items.txt"}, ""},
        {{"--ports", "3", "--quiet", "--log", "l", "--trace", "t", "items.txt,0,1"}, ""},
        // Every port's run is quiet: --retries needs no --quiet here.
        {{"--ports", "3", "--retries", "2", "items.txt"}, ""},
        {{"--ports", "3"}, "--ports needs the fields"},
        {{"--ports", "3", "--quiet"}, "needs the fields"},
        {{"--ports"}, "--ports needs a list of ports"},
        {{"--ports", "", "items.txt"}, "--ports needs a list of ports"},
        {{"--ports", "3,3", "items.txt"}, "--ports: port 3 named twice"},
        {{"--ports", "0", "items.txt"}, "--ports: a port out of range"},
        {{"--ports", "3", "--help"}, "stand alone"},
        {{"items.txt", "--ports", "3"}, "stands after the fields"},
    };
    for (const Row& r : rows) {
        app::RunOptions o;
        const auto result = app::ParseOptions(Words(r.words), o);
        // Names the row by its first two words; the size check is for the row that holds "--ports"
        // alone.
        const std::string where = r.words[0] + " " + (r.words.size() > 1 ? r.words[1] : "");
        if (*r.error == '\0') {
            EXPECT_TRUE(result.ok) << where << ": " << result.error;
            EXPECT_FALSE(o.ports.empty()) << where;
        } else {
            EXPECT_FALSE(result.ok) << where;
            EXPECT_NE(result.error.find(r.error), std::string::npos)
                << where << ": " << result.error;
        }
    }
    // The mark of a port's own run is taken without --ports and leaves the port list empty. The
    // "--" ends the options, so "a,3" is read as the fields.
    app::RunOptions o;
    ASSERT_TRUE(app::ParseOptions(Words({"--port-child", "--quiet", "--", "a,3"}), o).ok);
    EXPECT_TRUE(o.portChild);
    EXPECT_TRUE(o.ports.empty());
}

// The value has three parts, handle:size:sum, with the first two in decimal and the sum as exactly
// 16 hex digits of either case. Anything else refuses the whole command line, so a run does not
// start with half a description of its file.
TEST(PortsOptions, TheHeldFileOfAPortsRunIsTakenWholeOrRefused) {
    const std::string sum = "00ff00ff00ff00ff";
    struct Row {
        std::vector<std::string> words;
        const char* error;  // "" when taken
    };
    // The sum with a plus sign is still 16 characters long, so a check of the length alone would
    // let it through; each character has to be a hex digit. The rows with 15 and 17 digits and the
    // one with a trailing colon cover the length and the end of the text. Handle 0 and size 0 are
    // valid values.
    const Row rows[] = {
        {{"--port-child", "--quiet", "--held-file", "4:120:" + sum, "a,3"}, ""},
        {{"--port-child", "--quiet", "--held-file", "0:0:FFFFFFFFFFFFFFFF", "a,3"}, ""},
        {{"--port-child", "--quiet", "--held-file", "4:120", "a,3"}, "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:-1:" + sum, "a,3"}, "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "-4:1:" + sum, "a,3"}, "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:1:+" + sum.substr(1), "a,3"},
         "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:1:" + sum.substr(1), "a,3"},
         "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:1:" + sum + "0", "a,3"},
         "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:1:" + sum + ":", "a,3"},
         "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4x:1:" + sum, "a,3"}, "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "4:1:00ff00ff00ff00fg", "a,3"},
         "--held-file needs"},
        {{"--port-child", "--quiet", "--held-file", "99999999999999999999:1:" + sum, "a,3"},
         "--held-file needs"},
        // Only the runs of --ports read a file that their command holds for them.
        {{"--quiet", "--held-file", "4:120:" + sum, "a,3"}, "for the runs that --ports starts"},
        {{"--port-child", "--watch", "--held-file", "4:120:" + sum, "a,3"},
         "for the runs that --ports starts"},
    };
    for (const Row& r : rows) {
        app::RunOptions o;
        const auto result = app::ParseOptions(Words(r.words), o);
        // The fields are the last word of every row, so the word before them is the --held-file
        // value under test.
        const std::string where = r.words[r.words.size() - 2];
        if (*r.error == '\0') {
            EXPECT_TRUE(result.ok && o.held.given) << where << ": " << result.error;
        } else {
            EXPECT_FALSE(result.ok) << where;
            EXPECT_NE(result.error.find(r.error), std::string::npos)
                << where << ": " << result.error;
        }
    }
    // The same form is now read back by value: handle 4, size 120 and the sum as a 64-bit number.
    // A handle of 0 is allowed, so the given flag, not the handle, tells whether there is a held
    // file; it is false by default.
    app::RunOptions o;
    ASSERT_TRUE(
        app::ParseOptions(Words({"--port-child", "--held-file", "4:120:" + sum, "a,3"}), o).ok);
    EXPECT_EQ(o.held.handle, 4u);
    EXPECT_EQ(o.held.size, 120);
    EXPECT_EQ(o.held.sum, 0x00ff00ff00ff00ffULL);
    EXPECT_FALSE(app::RunOptions{}.held.given);
}

// The port goes before the last dot of the last path part. A dot in a directory name does not
// count, with either kind of slash: "/tmp/run.d/wire" only gets the port at its end. A dot that
// starts the name begins no extension, so ".trace" becomes ".trace-com3". Without a name of its
// own for each port, the runs would share one trace file.
TEST(PortsTrace, ThePortStandsBeforeTheExtension) {
    struct Row {
        const char* trace;
        int port;
        const char* name;
    };
    const Row rows[] = {
        {"wire.log", 3, "wire-com3.log"},
        {"wire", 12, "wire-com12"},
        {"/tmp/run.d/wire.trace.txt", 4, "/tmp/run.d/wire.trace-com4.txt"},
        {"/tmp/run.d/wire", 4, "/tmp/run.d/wire-com4"},
        {"C:\\logs.d\\wire", 255, "C:\\logs.d\\wire-com255"},
        {"C:\\My Logs\\wire.log", 5, "C:\\My Logs\\wire-com5.log"},
        {".trace", 3, ".trace-com3"},
    };
    for (const Row& r : rows) EXPECT_EQ(app::TraceNameForPort(r.trace, r.port), r.name) << r.trace;
}

// The file name that port 7's run takes from its words, read by the run's own grammar: POSIX
// hands it the words as arguments, Windows as one command-line text.
struct RoundTrip {
    std::string posix;
    std::string windows;
    // The port as the POSIX reading found it; ReadBack checks the one from the Windows reading
    // itself.
    int port = 0;
    bool quoted = false;  // the Windows text could be made
};

// Turns a settings record and options into the words of port 7's run, then parses them twice: as
// separate words, and as one text that is made from them and split again. The caller compares the
// file names; the options, the held file and the other fields are checked here.
RoundTrip ReadBack(const std::string& name) {
    fake::Reset();
    RoundTrip out;
    settings::SettingsRecord record;
    // Copies just the bytes of the name, without a length check, so a name added to the test has
    // to fit the record's array.
    std::copy(name.begin(), name.end(), record.fileName.begin());
    record.rateIndex = 2;
    record.linkMode = settings::LinkMode::Cradle;
    record.notifySuccess = 1;
    app::RunOptions options;
    options.retries = 3;
    options.log = "C:\\My Logs\\run.log";
    options.trace = "wire.log";
    // A handle's value on 64-bit Windows, a size past 4 GiB, a sum with its top bit set.
    app::HeldFile held{true, 0x7ffe1234abcdULL, 5'000'000'000, 0x8000000000000001ULL};
    // The options above leave quiet unset and name the trace "wire.log", yet the run is expected
    // to be quiet and to trace to "wire-com7.log": PortRunWords adds both, along with the port.
    const std::vector<std::string> words = app::PortRunWords(record, 7, options, held);
    auto sameHeld = [&held](const app::HeldFile& h) {
        return h.given && h.handle == held.handle && h.size == held.size && h.sum == held.sum;
    };

    // Parses into the global settings record after resetting it, so each call discards the result
    // of the one before. The checks on the POSIX reading therefore have to stand before the
    // Windows text is parsed. A refused name gives a text that matches none of the test's names.
    auto fields = [](const char* text) {
        fake::ResetSettings();
        settings::ParseCommandLine(text);
        return std::string(settings::fileNameRejected ? "(refused)"
                                                      : settings::settingsRecord.fileName.data());
    };
    app::RunOptions child;
    const auto parsed = app::ParseOptions(Words(words), child);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(child.portChild && child.quiet && child.retries == 3);
    EXPECT_TRUE(sameHeld(child.held));
    EXPECT_EQ(child.log, options.log);
    EXPECT_EQ(child.trace, "wire-com7.log");
    // Puts the field words back into one text with a single blank between words. A name with two
    // blanks in a row survives this only if it was kept inside one word.
    std::string joined;
    for (std::size_t i = parsed.firstField; i < words.size(); ++i) {
        joined += (i > parsed.firstField ? " " : "") + words[i];
    }
    out.posix = fields(joined.c_str());
    out.port = settings::settingsRecord.portNumber;
    EXPECT_EQ(settings::settingsRecord.rateIndex, 2);
    EXPECT_EQ(settings::settingsRecord.linkMode, settings::LinkMode::Cradle);
    EXPECT_EQ(settings::settingsRecord.notifySuccess, 1);

    std::string text;
    out.quoted = app::PortRunCommandText(words, text);
    // Without a Windows text there is nothing more to read; the name for it stays empty, and the
    // caller checks quoted.
    if (!out.quoted) return out;
    const auto split = app::SplitCommandText(text);
    app::RunOptions windows;
    const auto wparsed = app::ParseOptions(split, windows);
    EXPECT_TRUE(wparsed.ok) << text << ": " << wparsed.error;
    EXPECT_EQ(windows.log, options.log) << text;
    EXPECT_EQ(windows.trace, "wire-com7.log") << text;
    EXPECT_TRUE(windows.portChild && windows.quiet && windows.retries == 3) << text;
    EXPECT_TRUE(sameHeld(windows.held)) << text;
    EXPECT_LT(wparsed.firstField, split.size()) << text;
    // The fields are read from the command text itself, starting at the offset of the first field
    // word, and not from the split words. The field parser thus sees the quotes and blanks of the
    // name as they were written.
    out.windows = fields(text.c_str() + split[wparsed.firstField].offset);
    EXPECT_EQ(settings::settingsRecord.portNumber, 7) << text;
    return out;
}

// Names that start with dashes must come back as names and not be taken for options, even one that
// contains "--trace". The bytes above 0x7F have to pass unchanged, without any conversion between
// encodings.
TEST(PortRunWords, EveryNameASingleRunTakesReachesThePortsRunByteForByte) {
    const std::string names[] = {
        "items.txt",
        "C:\\My Data\\items.txt",
        "C:\\My  Data\\two  blanks.txt",
        "C:\\data\\",  // a trailing backslash
        "\\\\server\\share\\price list.txt",
        "/srv/shop data/items.txt",
        "--items.txt",
        "-- items --trace x.txt",
        "caf\xe9 pr\xeex.txt",  // bytes of the code page above 0x7F
        "a'b&c^d%e!f(g).txt",
    };
    for (const std::string& name : names) {
        const RoundTrip back = ReadBack(name);
        EXPECT_EQ(back.posix, name);
        EXPECT_EQ(back.port, 7) << name;
        EXPECT_TRUE(back.quoted) << name;
        EXPECT_EQ(back.windows, name);
    }
}

// Words with a blank and the empty word are quoted whole; in the fields only the name is, and the
// commas stay outside. The backslash before the closing quote is not doubled: the Microsoft C
// runtime would read \" as a quote character, but the run splits the text by its own grammar,
// where a backslash is an ordinary character.
TEST(PortRunWords, TheWindowsTextQuotesWhatNeedsIt) {
    std::string text;
    ASSERT_TRUE(app::PortRunCommandText(
        {"--port-child", "--log", "C:\\My Logs\\run.log", "--trace", "", "--", "C:\\d\\,3,1,1,0"},
        text));
    EXPECT_EQ(text, R"(--port-child --log "C:\My Logs\run.log" --trace "" -- "C:\d\",3,1,1,0)");
    // No quoting of the run's grammar carries a double quote; no Windows name holds one.
    EXPECT_FALSE(app::PortRunCommandText({"--log", "a\"b", "--", "x,3"}, text));
}

// What the supervisor does with the bytes of a port's run: whole lines, each taken by the port.
std::vector<std::string> seen;
// Returns true if at least one line in these bytes was a progress report; other lines go to seen.
bool TakeRunOutput(PortRun& run, std::string_view bytes) {
    bool moved = false;
    std::string line;
    // Each call takes one whole line off the front of the bytes. What is left without a line end
    // waits in run.partial and is joined with the bytes of the next call.
    while (app::NextRunLine(run, bytes, line)) {
        if (app::TakePortRunLine(run, line)) {
            moved = true;
        } else {
            seen.push_back(line);
        }
    }
    return moved;
}

TEST(PortRunOutput, ReportsMoveThePortAndEveryOtherLineIsItsText) {
    // The list is shared at namespace level, so it is emptied before the lines are counted by
    // position.
    seen.clear();
    PortRun run;
    run.port = 4;
    const std::string report = ui::FormatProgressReport(37, 120);
    // Split anywhere, with Windows' CR LF, a line that never ends is cut.
    EXPECT_FALSE(TakeRunOutput(run, report.substr(0, 5)));
    // The first five bytes held no line end and moved nothing; the rest completes the report,
    // which sets the phase, the percentage and the record count together.
    EXPECT_TRUE(TakeRunOutput(run, report.substr(5)));
    EXPECT_EQ(run.phase, PortPhase::Sending);
    EXPECT_EQ(run.percent, 37);
    EXPECT_EQ(run.records, 120);
    // An error line is not a report, so the port does not move. The "Za" after it stays in
    // run.partial and becomes "Zarnek" with the next bytes, which also bring a report in the same
    // call.
    EXPECT_FALSE(TakeRunOutput(run, "Zarnek: 1.44: error: Terminal is not ready!\r\nZa"));
    EXPECT_TRUE(TakeRunOutput(run, "rnek\n\x1eprogress 100 400\r\n"));
    EXPECT_EQ(run.percent, 100);
    EXPECT_EQ(run.records, 400);
    // With no line end in sight the line is cut at 4096 bytes, which limits what a run can make
    // the supervisor hold. The other 904 bytes stay in run.partial.
    TakeRunOutput(run, std::string(5000, 'x'));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Zarnek: 1.44: error: Terminal is not ready!");
    EXPECT_EQ(seen[1], "Zarnek");
    EXPECT_EQ(seen[2].size(), 4096u);
    EXPECT_EQ(run.partial.size(), 5000u - 4096u);

    std::int32_t percent = 0;
    std::int64_t records = 0;
    // A report needs the leading 0x1E byte, which keeps ordinary text such as "progress 1 2" from
    // moving a port. After it come exactly two numbers without a sign and nothing else. In the
    // literals the hex escape ends by itself, as p is not a hex digit.
    for (const char* bad : {"progress 1 2", "\x1eprogress 1", "\x1eprogress 1 2 3",
                            "\x1eprogress -1 2", "\x1eprogress x 2", "\x1eprogress 1 2x"}) {
        EXPECT_FALSE(ui::ParseProgressReport(bad, percent, records)) << bad;
    }
}

// Eight ports of which the fourth found a silent terminal.
app::PortsCommand EightPorts() {
    app::PortsCommand command;
    command.fileRecords = 400;
    for (int p = 3; p <= 10; ++p) {
        PortRun run;
        run.port = p;
        // Every run starts at 1 s. The silent one ends at 10.25 s and so took 9.25 s; the others
        // end at 13.345 s and took 12.345 s, which the summary rounds to 12.35.
        run.startNs = 1'000'000'000;
        const bool silent = p == 6;
        run.records = silent ? 0 : 400;
        run.percent = silent ? 0 : 100;
        app::EndPortRun(run, silent ? 105 : 0, silent ? 10'250'000'000 : 13'345'000'000);
        command.ports.push_back(run);
    }
    return command;
}

TEST(PortsSummary, OneLinePerPortInPortOrderAndTheTotal) {
    app::PortsCommand command = EightPorts();
    const std::string summary = app::FormatSummary(command);
    // Cuts the summary after the line of COM6, the first four ports. COM10 has to come last, by
    // number and not by text, which would put it before COM3.
    EXPECT_EQ(summary.substr(0, summary.find('\n', summary.find("COM6")) + 1),
              "COM3: completed, status 0, 400 records, 12.35 s\n"
              "COM4: completed, status 0, 400 records, 12.35 s\n"
              "COM5: completed, status 0, 400 records, 12.35 s\n"
              "COM6: failed (terminal not ready), status 105, 0 records, 9.25 s\n");
    EXPECT_NE(summary.find("COM10: completed"), std::string::npos);
    // The search starts before the final line end, so it finds the one that precedes the total
    // line.
    EXPECT_EQ(summary.substr(summary.rfind('\n', summary.size() - 2) + 1),
              "8 ports: 7 completed, 1 failed\n");
    EXPECT_EQ(app::CommandStatus(command), app::kNotEveryPortCompleted);
    // The backslash in the file name is doubled inside the quotes, and not-completed lists port
    // numbers, not a count. The time is in nanoseconds: 12'345'678'900 is written as 12.346
    // seconds.
    EXPECT_EQ(
        app::FormatPortsLogLine("T", "1.44.0", command, "C:\\a b.txt", 107, "", 12'345'678'900),
        "T zarnek 1.44.0 ports list=3-10 file=\"C:\\\\a b.txt\" completed=7 failed=1 "
        "stopped=0 not-completed=6 status=107 seconds=12.346\n");
    // Once the file passed the command's check, its version: the bytes and the checksum.
    app::PortsCommand checked = command;
    checked.fileChecked = true;
    checked.fileSize = 4120;
    checked.fileSum = 0x00c0ffee0000beefULL;
    EXPECT_EQ(app::FormatPortsLogLine("T", "1.44.0", checked, "a.txt", 107, "", 12'345'678'900),
              "T zarnek 1.44.0 ports list=3-10 file=\"a.txt\" size=4120 sum=00c0ffee0000beef "
              "completed=7 failed=1 stopped=0 not-completed=6 status=107 seconds=12.346\n");
    const std::string versioned = app::FormatSummary(checked);
    EXPECT_EQ(versioned.substr(versioned.find("COM10")),
              "COM10: completed, status 0, 400 records, 12.35 s\n"
              "file: 4120 bytes, sum 00c0ffee0000beef\n"
              "8 ports: 7 completed, 1 failed\n");
    // The first summary was made before the file counted as checked, so it has no line for the
    // file.
    EXPECT_EQ(summary.find("file:"), std::string::npos);

    // One port is one port.
    app::PortsCommand one = command;
    one.ports.resize(1);
    EXPECT_EQ(app::FormatSummary(one).substr(app::FormatSummary(one).rfind("1 port")),
              "1 port: 1 completed, 0 failed\n");

    // The port still has 0 records and 0 percent; changing its status alone turns it into a
    // completed one. The counts follow the status, not the progress.
    command.ports[3].status = 0;
    EXPECT_EQ(app::CommandStatus(command), 0);
    EXPECT_EQ(app::FormatSummary(command).substr(app::FormatSummary(command).rfind("8 ports")),
              "8 ports: 8 completed, 0 failed\n");

    // A stop signal passed on: the runs stop, and the command ends with it.
    command.stopSignal = 15;
    // 143 is 128 + 15, the shell's convention for a process ended by signal 15. The second port is
    // set back to sending and counts as running although its status is 0, which leaves 8 - 1 - 1 =
    // 6 completed.
    command.ports[0].status = 143;
    command.ports[1].phase = PortPhase::Sending;
    const app::PortCounts counts = app::CountPorts(command);
    EXPECT_EQ(counts.stopped, 1);
    EXPECT_EQ(counts.running, 1);
    EXPECT_EQ(counts.completed, 6);
    // The stop signal decides the command's status, even with six ports completed and one still
    // running.
    EXPECT_EQ(app::CommandStatus(command), 143);
    EXPECT_NE(app::FormatSummary(command).find("COM3: stopped (signal 15), status 143"),
              std::string::npos);
}

// A status without words of its own, such as 1, is shown by its number. One above 128 is read as a
// signal: 130 - 128 = 2.
TEST(PortsSummary, EachOutcomeInWords) {
    const std::pair<int, const char*> rows[] = {
        {0, "completed"},
        {101, "failed (file not opened)"},
        {102, "failed (port not opened)"},
        {103, "failed (cradle not configured)"},
        {104, "failed (port settings refused)"},
        {105, "failed (terminal not ready)"},
        {106, "failed (record rejected)"},
        {2, "failed (its options or files were refused)"},
        {100, "failed (could not start)"},
        {1, "failed (status 1)"},
        {130, "stopped (signal 2)"},
    };
    for (const auto& [status, words] : rows) EXPECT_EQ(app::OutcomeText(status), words);
    PortRun run;
    run.port = 12;
    run.percent = 42;
    run.records = 120;
    EXPECT_EQ(app::FormatPortLine(run, 400), "COM12   42%     120 of 400 records  starting");
    run.phase = PortPhase::Sending;
    EXPECT_EQ(app::FormatPortLine(run, 400), "COM12   42%     120 of 400 records  sending");
    // Ending the run changes the last column but keeps the percentage and the records, so the line
    // still shows how far the port got.
    app::EndPortRun(run, 106, 0);
    EXPECT_EQ(app::FormatPortLine(run, 400),
              "COM12   42%     120 of 400 records  failed (record rejected)");
}

}  // namespace
}  // namespace zarnek
