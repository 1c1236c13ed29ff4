// The run log: the line of each notice and of each pass, and the file that several runs append
// to at once.
#include "app/log/run_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/options/options.h"
#include "app/single/notices.h"
#include "app/single/run_setup.h"
#include "link/lookup_check.h"
#include "link/output.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sys/clocks.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fakes.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;
using link::NoticeKind;

// Builds a record by hand, bypassing the settings file. The name goes through "%s", so backslashes
// or percent signs in it are copied as they are, and snprintf cuts a name too long for the fixed
// buffer but still ends it with a null. The rate is an index: in the lines expected below, 0
// prints as 115200, 1 as 57600, 2 as 38400 and 4 as 9600.
settings::SettingsRecord Record(const char* name, int port, int rate, settings::LinkMode link) {
    settings::SettingsRecord r;
    std::snprintf(r.fileName.data(), r.fileName.size(), "%s", name);
    r.portNumber = port;
    r.rateIndex = rate;
    r.linkMode = link;
    return r;
}

// Compares whole lines, so field order, quoting and the closing newline are all part of the format
// under test. The stamp and version are arguments, which lets a plain "T" stand where the real
// stamp would go.
TEST(RunLog, NoticeAndPassLines) {
    const auto retry = app::NoticeForLog(*app::FindNotice(link::NoticeKind::RetryQuestion));
    EXPECT_EQ(app::FormatNoticeLine("2026-12-24T02:10:33+01:00", "1.44.0", 3, retry, "yes"),
              "2026-12-24T02:10:33+01:00 zarnek 1.44.0 notice port=3 kind=-107 style=question "
              "text=\"Failed to download!\\nWould you like to retry?\" answer=yes\n");
    // An empty answer drops the answer field altogether; no "answer=" is left at the end of the
    // line.
    const auto done = app::NoticeForLog(*app::FindNotice(link::NoticeKind::Completed));
    EXPECT_EQ(app::FormatNoticeLine("T", "1.44.0", 12, done, ""),
              "T zarnek 1.44.0 notice port=12 kind=1 style=information "
              "text=\"Downloaded completely!\"\n");

    // The reports below are filled by position: status, attempts, records, bytes, nanoseconds,
    // then whether a check passed, its size and its sum. So {0, 1, 120, 3456, 2'500'000'000} gives
    // status=0, attempts=1, records=120, bytes=3456 and seconds=2.500. A field moved in PassReport
    // would shift these values without a compile error, as most are plain integers.
    struct Row {
        settings::SettingsRecord record;
        app::PassReport report;
        const char* line;
    };
    // The outcome word follows from the status: 0 is completed, 105 failed, and 143 (128 plus
    // SIGTERM's 15) stopped. Quotes, backslashes, CR and LF in a name are escaped, so a name
    // holding a line break still gives one log line. The sum is padded to 16 hex digits, which
    // keeps its leading zeros.
    const Row rows[] = {
        {Record("D:\\DATA\\ITEMS.TXT", 3, 2, settings::LinkMode::Cradle),
         {0, 1, 120, 3456, 2'500'000'000},
         "T zarnek 1.44.0 run outcome=completed status=0 file=\"D:\\\\DATA\\\\ITEMS.TXT\" port=3 "
         "rate=38400 link=cradle records=120 bytes=3456 attempts=1 seconds=2.500\n"},
        {Record("my \"items\".txt", 255, 4, settings::LinkMode::Direct),
         {105, 3, 0, 0, 27'012'000'000},
         "T zarnek 1.44.0 run outcome=failed status=105 file=\"my \\\"items\\\".txt\" port=255 "
         "rate=9600 link=direct records=0 bytes=0 attempts=3 seconds=27.012\n"},
        {Record("items.txt", 4, 1, settings::LinkMode::Direct),
         {0, 2, 120, 3456, 2'500'000'000, true, 4120, 0x00c0ffee0000beefULL},
         "T zarnek 1.44.0 run outcome=completed status=0 file=\"items.txt\" size=4120 "
         "sum=00c0ffee0000beef port=4 rate=57600 link=direct records=120 bytes=3456 attempts=2 "
         "seconds=2.500\n"},
        {Record("a\r\nb", 1, 0, settings::LinkMode::Direct),
         {143, 1, 2, 10, 1'000'000},
         "T zarnek 1.44.0 run outcome=stopped status=143 file=\"a\\r\\nb\" port=1 rate=115200 "
         "link=direct records=2 bytes=10 attempts=1 seconds=0.001\n"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(app::FormatPassLine("T", "1.44.0", r.record, r.report), r.line);
        // A refused file field: the record still holds the saved name, which was not tried.
        const std::string refused = app::FormatPassLine("T", "1.44.0", r.record, r.report, true);
        // The field after the refused name depends on the check: size and sum stand between file
        // and port when the report carries a check, otherwise port comes next.
        EXPECT_NE(refused.find(r.report.checked ? " file=refused size=" : " file=refused port="),
                  std::string::npos)
            << refused;
    }
}

// The expected text comes from printf itself, so the log's rounding is held to that of "%.3f".
// Exact halves go to the even digit: 62'500'000 ns gives 0.062, while 187'500'000 ns gives 0.188.
// A carry must reach the whole seconds too: 1'999'600'000 ns gives 2.000 and 59'999'999'999 ns
// gives 60.000.
TEST(RunLog, SecondsAreRoundedAsPrintfRoundsThem) {
    // Halves of a millisecond among them: 0.0625 s is exact and goes to the even digit.
    const std::uint64_t times[] = {0,
                                   499'999,
                                   500'000,
                                   62'500'000,
                                   187'500'000,
                                   1'000'500'000,
                                   1'999'600'000,
                                   59'999'999'999,
                                   86'400'000'000'000};
    const auto record = Record("a", 1, 0, settings::LinkMode::Direct);
    for (const std::uint64_t ns : times) {
        char want[64];
        // The leading blank and the newline belong to the compared tail, so ends_with checks the
        // complete number and that seconds is the last field.
        std::snprintf(want, sizeof want, " seconds=%.3f\n", static_cast<double>(ns) / 1e9);
        const std::string line = app::FormatPassLine("T", "1", record, {0, 1, 0, 0, ns});
        EXPECT_TRUE(line.ends_with(want)) << ns << ": " << line;
    }
}

// Gives each test its own scratch directory and log path. The log and the run options are
// process-wide state, so they are put back on both sides of a test; otherwise an open log or a
// quiet flag would carry over into the next one.
class RunLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = root_ / "run.log";
        fake::Reset();
        app::runOptions = app::RunOptions{};
    }
    // Runs even when an ASSERT left the test early with the log open. Tests that closed the log
    // themselves close it a second time here, so CloseRunLog has to accept a log that is already
    // closed.
    void TearDown() override {
        app::CloseRunLog();
        app::runOptions = app::RunOptions{};
    }
    // Reads the log back from disk without the newlines. A file that does not exist gives an empty
    // list, so callers check the size before they index.
    std::vector<std::string> Lines() {
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fake::ScratchDir root_{"log"};
    fs::path path_;
};

// The inner braces close the stream, which puts the earlier line on disk before the log is opened.
// Opening must then append: truncating would lose that line and leave one line, not two.
TEST_F(RunLogFile, AppendsAfterWhatIsThereAndTellsWhenItCannotOpen) {
    { std::ofstream(path_) << "an earlier run\n"; }
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    app::runOptions.quiet = true;
    ::testing::internal::CaptureStderr();
    // No LogNotice call is made here: ShowNotice writes the log line by itself. What it prints to
    // stderr is captured and dropped.
    app::ShowNotice(link::NoticeKind::PortOpenFailed);
    (void)::testing::internal::GetCapturedStderr();
    app::CloseRunLog();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "an earlier run");
    // regex_match must cover the entire line, so this also shows that a notice without an answer
    // ends right after its text.
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )"
                                              R"(zarnek 1\.44\.0 notice port=\d+ kind=-102 )"
                                              R"(style=error text="Can't open the COM port!")")))
        << lines[1];
    // Appending can create a file but not its directory, and "no" does not exist. After the failed
    // open the log must count as closed.
    EXPECT_FALSE(app::OpenRunLog((root_ / "no" / "run.log").c_str(), "1.44.0"));
    EXPECT_FALSE(app::RunLogOpen());
}

TEST_F(RunLogFile, TwoRunsLoggingAtOnceKeepEachOthersLines) {
    // Two programs on two ports, one log: each has the file open for appending.
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    const auto done = app::NoticeForLog(*app::FindNotice(link::NoticeKind::Completed));
    // A second, independent handle on the same file stands in for the other program. In append
    // mode each write lands at the file's current end, whichever handle wrote last.
    std::ofstream other(path_, std::ios::app);
    for (int i = 0; i < 50; ++i) {
        app::LogNotice(done, "");
        // The flush sends each line out at once. Left in the stream's buffer, the lines would
        // arrive in bulk and break the strict alternation checked below; LogNotice must write
        // without delay for the same reason.
        other << "other " << i << "\n" << std::flush;
    }
    app::CloseRunLog();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 100u);
    // Round i writes the notice to index 2i and the other line to 2i+1, so lines[7] must be "other
    // 3".
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_EQ(lines[i], "other " + std::to_string(i / 2));
        } else {
            EXPECT_NE(lines[i].find("text=\"Downloaded completely!\""), std::string::npos);
        }
    }
}

TEST_F(RunLogFile, TheRunLinesNameTheVersionThatTheCheckPassed) {
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    // The pass lines take their file, port, rate and link from this global record, not from the
    // report.
    settings::settingsRecord = Record("items.txt", 7, 4, settings::LinkMode::Direct);
    link::LookupCheck check;
    check.result = link::LookupCheckResult::Ok;
    check.size = 85;
    check.checksum = 0xf00d0000000000abULL;
    link::lookupCheck = check;
    // A start must be noted first: without a pass under way the stop would leave no line.
    app::NotePassStart(sys::MonotonicNs());
    app::LogStopAtSignal(143);
    // The report carries no check of its own; size and sum reach the line from link::lookupCheck.
    // Once that is forgotten, port follows the file name directly.
    app::LogPass(app::PassReport{0, 1, 3, 85, 0});
    // No check passed: no version to name.
    link::ForgetLookupCheck();
    app::LogPass(app::PassReport{106, 1, 0, 0, 0});
    app::CloseRunLog();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(lines[i].find(" file=\"items.txt\" size=85 sum=f00d0000000000ab port=7 "),
                  std::string::npos)
            << lines[i];
    }
    EXPECT_NE(lines[0].find(" outcome=stopped "), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find(" file=\"items.txt\" port=7 "), std::string::npos) << lines[2];
}

TEST_F(RunLogFile, ASignalDuringAPassLeavesItsStoppedLine) {
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    settings::settingsRecord = Record("/srv/a \"b\".txt", 7, 4, settings::LinkMode::Cradle);
    app::LogStopAtSignal(143);  // before any pass: nothing to tell
    app::NotePassStart(sys::MonotonicNs());
    // The stop has no report to read, so its attempts come from this global, giving attempts=2.
    // The LogPass after it prints the 1 of its own report.
    app::passAttempts = 2;
    app::LogStopAtSignal(143);
    app::LogPass(app::PassReport{0, 1, 0, 0, 0});
    app::LogStopAtSignal(130);  // the pass has its line already
    app::CloseRunLog();
    const auto lines = Lines();
    // Four calls could have written, but two lines are right: the stop before the start and the
    // stop after LogPass add nothing.
    ASSERT_EQ(lines.size(), 2u);
    // The seconds are measured from the noted start, so only their form and a zero whole part can
    // be fixed here. In the raw string, \\" matches the backslash and quote that escape a quote in
    // the name.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d zarnek 1\.44\.0 run )"
                   R"(outcome=stopped status=143 file="/srv/a \\"b\\".txt" port=7 )"
                   R"(rate=9600 link=cradle records=0 bytes=0 attempts=2 seconds=0\.\d{3})")))
        << lines[0];
    EXPECT_NE(lines[1].find(" run outcome=completed status=0 "), std::string::npos);
}

TEST_F(RunLogFile, AMovedOrRemovedLogIsFoundAnewAtItsName) {
    const auto done = app::NoticeForLog(*app::FindNotice(link::NoticeKind::Completed));
    settings::settingsRecord = Record("items.txt", 7, 4, settings::LinkMode::Cradle);
    const fs::path moved = root_ / "run.log.1";
    // Both rounds end alike. The first notice goes to the file moved away; the second notice and
    // the command's line go to a new run.log. The second rename replaces run.log.1 with that file,
    // and the stop's line starts a third. Hence one line at the name and two in the moved file,
    // the first notice being gone either way.
    for (const bool removed : {false, true}) {
        fs::remove(path_);
        fs::remove(moved);
        ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
        app::LogNotice(done, "");
        // As logrotate leaves it: moved away (and perhaps compressed, so gone).
        fs::rename(path_, moved);
        if (removed) fs::remove(moved);
        app::LogNotice(done, "");
        app::AppendRunLogLine("a line of the command\n");
        fs::rename(path_, moved);
        // The stop handler's line follows the name too.
        app::NotePassStart(sys::MonotonicNs());
        app::LogStopAtSignal(143);
        EXPECT_TRUE(app::CloseRunLog());
        std::ifstream in(moved);
        std::vector<std::string> old;
        for (std::string l; std::getline(in, l);) old.push_back(l);
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << removed;
        EXPECT_NE(lines[0].find(" run outcome=stopped status=143 "), std::string::npos);
        ASSERT_EQ(old.size(), 2u) << removed;
        EXPECT_NE(old[0].find(" notice port=7 kind=1 "), std::string::npos) << old[0];
        EXPECT_EQ(old[1], "a line of the command");
    }
}

TEST_F(RunLogFile, ALogWhoseNameCannotBeOpenedAnewKeepsItsLines) {
    const auto done = app::NoticeForLog(*app::FindNotice(link::NoticeKind::Completed));
    const fs::path dir = root_ / "logs";
    fs::create_directory(dir);
    const fs::path log = dir / "run.log";
    ASSERT_TRUE(app::OpenRunLog(log.c_str(), "1.44.0"));
    app::LogNotice(done, "");
    // Its directory gone: no file can take the name, so the file held takes the line.
    const fs::path kept = root_ / "kept.log";
    // Renaming keeps the open file itself alive under another name, and it empties the directory,
    // which fs::remove needs in order to delete it.
    fs::rename(log, kept);
    fs::remove(dir);
    app::LogNotice(done, "");
    // Falling back to the held file counts as success: the close reports no failure, and both
    // notices are found in kept.log.
    EXPECT_TRUE(app::CloseRunLog());
    std::ifstream in(kept);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    EXPECT_EQ(n, 2);
}

TEST_F(RunLogFile, ALineThatCannotBeWrittenIsToldAtTheClose) {
    // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. So the open
    // succeeds and the failure has to be remembered until the close, which returns false and gives
    // the system's text for it.
    ASSERT_TRUE(app::OpenRunLog("/dev/full", "1.44.0"));
    app::LogPass(app::PassReport{0, 1, 3, 90, 1'000'000});
    app::LogPass(app::PassReport{0, 1, 3, 90, 1'000'000});
    std::string why;
    EXPECT_FALSE(app::CloseRunLog(&why));
    EXPECT_EQ(why, std::strerror(ENOSPC));
    // A log written whole says so; the failure is not carried into the next one.
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    app::LogPass(app::PassReport{0, 1, 3, 90, 1'000'000});
    EXPECT_TRUE(app::CloseRunLog(&why));
}

// The sink is a free function with no state of its own, so the lines gather in this vector, which
// the test clears first. Each is stored as a string because a string_view does not own its
// characters.
std::vector<std::string> copied;
void CopyLine(std::string_view line) { copied.emplace_back(line); }

TEST_F(RunLogFile, CopiedLinesReachTheSinkAsTheLogHasThemWithOrWithoutAFile) {
    settings::settingsRecord = Record("/srv/items.txt", 7, 4, settings::LinkMode::Direct);
    copied.clear();
    // No log file (a service without --log): the lines are made for the sink alone.
    app::CopyRunLogLinesTo(CopyLine, "1.44.0");
    // A sink alone makes the log count as open. The version is handed over with it, since no
    // OpenRunLog has given one, and it shows up in the first copied line.
    EXPECT_TRUE(app::RunLogOpen());
    app::LogPass(app::PassReport{105, 1, 2, 30, 0});
    app::AppendRunLogLine("S zarnek 1.44.0 watch stop status=0\n");
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_NE(copied[0].find(" zarnek 1.44.0 run outcome=failed status=105 "), std::string::npos)
        << copied[0];
    // With a file, the sink gets what the file gets.
    ASSERT_TRUE(app::OpenRunLog(path_.c_str(), "1.44.0"));
    app::LogPass(app::PassReport{0, 1, 3, 90, 0});
    app::AppendRunLogLine("S zarnek 1.44.0 watch stop status=0\n");
    app::CloseRunLog();
    // Closing the file does not detach the sink, and the fixture's TearDown does not either, so
    // the test does it here. RunLogOpen turns false once both are gone.
    app::CopyRunLogLinesTo(nullptr, "");
    EXPECT_FALSE(app::RunLogOpen());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(copied.size(), 4u);
    // The sink receives the newline as part of the line, while Lines() strips it, so it is added
    // back for the comparison.
    EXPECT_EQ(copied[2], lines[0] + "\n");
    EXPECT_EQ(copied[3], lines[1] + "\n");
}

// PrepareRun over the in-memory settings file: what the log says of an unattended run that a
// signal ends before its pass, and the lookup file as it was saved kept from the trace.
class PreparedRun : public RunLogFile {
  protected:
    // The base goes first because it resets the fakes and options that this builds on. The
    // in-memory settings must be filled before LoadSettings reads them. The lookup file is written
    // with exactly 16 bytes, "111;Apple;1.00" plus CR LF, a size that a later test relies on.
    void SetUp() override {
        RunLogFile::SetUp();
        fake::ResetSettings();
        saved_ = root_ / "items.txt";
        std::ofstream(saved_) << "111;Apple;1.00\r\n";
        fake::settingsStore.directory = (root_ / "").string();
        fake::settingsStore.file = saved_.string() + "\r\n5\r\n1\r\n1\r\n0\r\n";
        settings::LoadSettings();
        app::runOptions = app::RunOptions{};
    }
    // Undoes the set-up in reverse: the run is finished before the settings store and the log
    // beneath it are reset.
    void TearDown() override {
        app::FinishRun();
        app::runOptions = app::RunOptions{};
        fake::ResetSettings();
        RunLogFile::TearDown();
    }
    fs::path saved_;
};

TEST_F(PreparedRun, AStopBeforeThePassStillLogsTheRunAndNamesTheFieldAsGiven) {
    // The first field is well formed and names a new file; the second opens a quote that it does
    // not close, so its file part is refused. Both give port 9, which must reach the log even when
    // the name is refused.
    const std::string fields[] = {(root_ / "new.txt").string() + ",9",
                                  "\"" + saved_.string() + ",9"};
    const char* named[] = {"file=\"", "file=refused "};
    for (int i = 0; i < 2; ++i) {
        // The log appends, so the first round's line would otherwise still be there and break the
        // count of one.
        fs::remove(path_);
        app::runOptions.quiet = true;
        app::runOptions.log = path_.string();
        std::string error;
        ASSERT_EQ(app::PrepareRun(fields[i].c_str(), "1.44.0", error), 0) << error;
        // No NotePassStart is called here, yet a line is expected: PrepareRun alone must be enough
        // for a stop to be logged.
        app::LogStopAtSignal(143);  // as the handler does, before the main loop
        app::FinishRun();
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << fields[i];
        EXPECT_NE(lines[0].find(" run outcome=stopped status=143 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::string(named[i])), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" port=9 "), std::string::npos) << lines[0];
        // In the second round the field itself contains items.txt, so this also shows that a
        // refused field's text is not copied into the log.
        EXPECT_EQ(lines[0].find(saved_.filename().string()), std::string::npos) << lines[0];
    }
}

TEST_F(PreparedRun, TheSavedLookupFileIsNoTraceWhetherTheFieldIsTakenOrRefused) {
    const std::string fields[] = {"\"" + saved_.string() + ",9", (root_ / "new.txt").string()};
    for (const auto& text : fields) {
        app::runOptions.trace = saved_.string();
        std::string error;
        EXPECT_EQ(app::PrepareRun(text.c_str(), "1.44.0", error), app::kUsageStatus) << text;
        EXPECT_NE(error.find("is the saved lookup file"), std::string::npos) << error;
        // Still 16 bytes: the refusal has to come before the trace file is opened for writing,
        // which could truncate or extend the lookup file. In the same way, no settings may have
        // been written by then.
        EXPECT_EQ(fs::file_size(saved_), 16u) << text;
        EXPECT_TRUE(fake::settingsStore.writes.empty()) << text;
    }
}

TEST(RunLogStamp, ALineAtASignalCarriesTheLocalOffsetFoundWhenTheLogOpened) {
    const char* old = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    // The null check is repeated at the end so that an unset TZ is restored as unset, not as
    // empty.
    const std::string saved = old != nullptr ? old : "";
    // This zone has a half-hour offset and no daylight saving time, so +05:30 holds on any date
    // and shows that the minutes are kept. tzset makes the C library take up the changed variable.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    // This test has no fixture directory, so the process id keeps test processes running at the
    // same time off each other's file.
    const fs::path log = fs::temp_directory_path() / ("zarnek-tz-" + std::to_string(getpid()));
    ASSERT_TRUE(app::OpenRunLog(log.c_str(), "1.44.0"));
    app::NotePassStart(sys::MonotonicNs());
    app::LogStopAtSignal(143);
    app::CloseRunLog();
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    fs::remove(log);
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 )")))
        << line;
}

TEST(RunLogStamp, TheStampForASignalIsTheStampOfNow) {
    // Both within one second; the signal's form takes its offset from the other.
    for (int tries = 0; tries < 3; ++tries) {
        std::array<char, 32> plain{};
        std::array<char, 32> atSignal{};
        sys::LocalTimeStamp(plain.data());
        sys::LocalTimeStampAtSignal(atSignal.data());
        if (std::string(plain.data()) == atSignal.data()) return;
    }
    ADD_FAILURE() << "the two stamps differ";
}

}  // namespace
}  // namespace zarnek
