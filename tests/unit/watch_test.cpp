// Watch mode over the fakes: what a port's watch reports and the command takes from it, the log's
// lines for each change of a port's and the file's state, and one port's cycles: open, check,
// greet once, download on an acknowledgement, and what each failure leaves for the next cycle.
#include "app/rack/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/rack/log_events.h"
#include "app/rack/watch_port.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fakes.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

// The fakes' names (B, Bytes, Ev, world, ...) as a test over them uses them.
using namespace fake;
using Lines = std::vector<std::string>;

TEST(WatchReports, EachReportComesBackAndOtherLinesAreNotReports) {
    app::WatchReport ended;
    ended.kind = app::WatchReport::Kind::Ended;
    ended.status = 105;
    ended.records = 400;
    ended.ms = 3210;
    app::WatchReport down;
    down.state = app::WatchState::PortDown;
    down.why = "No such file or directory";
    app::WatchReport file;
    file.state = app::WatchState::FileDown;
    file.why = "line 3 holds 300 bytes";
    app::WatchReport waiting;
    waiting.state = app::WatchState::Waiting;
    // A download that the file failed carries what it did.
    app::WatchReport changed = ended;
    changed.status = 106;
    changed.why = "the file changed while it was read";
    for (const app::WatchReport& r : {ended, down, file, waiting, changed}) {
        const std::string line = app::FormatWatchReport(r);
        ASSERT_EQ(line.back(), '\n');
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        app::WatchReport back;
        ASSERT_TRUE(app::ParseWatchReport(std::string_view(line).substr(0, line.size() - 1), back))
            << line;
        EXPECT_EQ(back.kind, r.kind);
        EXPECT_EQ(back.state, r.state);
        EXPECT_EQ(back.why, r.why);
        EXPECT_EQ(back.status, r.status);
        EXPECT_EQ(back.records, r.records);
        EXPECT_EQ(back.ms, r.ms);
    }
    // A reason never breaks the report's line.
    app::WatchReport broken;
    broken.state = app::WatchState::PortDown;
    broken.why = "a\nb\rc";
    EXPECT_EQ(app::FormatWatchReport(broken), "\x1ewatch port-down a b c\n");
    for (const char* line : {"watch waiting", "\x1ewatch sleeping", "\x1ewatch ended 0 1",
                             "\x1ewatch ended 0 -1 5", "\x1ewatch ended 0 1 x",
                             "Zarnek: 1.44: error: Terminal is not ready!", "\x1eprogress 5 1"}) {
        app::WatchReport r;
        EXPECT_FALSE(app::ParseWatchReport(line, r)) << line;
    }
}

TEST(WatchReports, TheCommandFollowsStatesProgressAndEndedDownloads) {
    app::WatchedPort port;
    port.port = 7;
    static Lines texts;
    static int endedCalls = 0;
    texts.clear();
    endedCalls = 0;
    auto text = [](const app::WatchedPort&, std::string_view line) {
        texts.push_back(std::string(line));
    };
    auto ended = [](const app::WatchedPort&) { ++endedCalls; };
    // Reports and text in pieces, cut anywhere, as a pipe delivers them.
    const std::string stream =
        "\x1ewatch waiting\n\x1ewatch downloading\n\x1eprogress 42 17\nZarnek: 1.44: note\n"
        "\x1ewatch ended 0 40 1500\n\x1ewatch ended 106 3 900\r\n\x1ewatch port-down EIO\n";
    for (std::size_t at = 0; at < stream.size(); at += 5) {
        std::string_view bytes = std::string_view(stream).substr(at, 5);
        std::string line;
        while (app::NextRunLine(port, bytes, line)) {
            switch (app::TakeWatchLine(port, line, "T")) {
                case app::WatchLineKind::Ended:
                    ended(port);
                    break;
                case app::WatchLineKind::Text:
                    text(port, line);
                    break;
                case app::WatchLineKind::State:
                    break;
            }
        }
        if (stream.substr(0, at + 5).find("progress 42 17\n") != std::string::npos &&
            stream.substr(0, at + 5).find("ended") == std::string::npos) {
            EXPECT_EQ(port.state, app::WatchState::Downloading);
            EXPECT_EQ(port.percent, 42);
            EXPECT_EQ(port.records, 17);
        }
    }
    EXPECT_EQ(texts, (Lines{"Zarnek: 1.44: note"}));
    EXPECT_EQ(endedCalls, 2);
    EXPECT_EQ(port.completed, 1);
    EXPECT_EQ(port.failed, 1);
    EXPECT_TRUE(port.hasLast);
    EXPECT_EQ(port.lastStatus, 106);
    EXPECT_EQ(port.lastRecords, 3);
    EXPECT_EQ(port.state, app::WatchState::PortDown);
    EXPECT_EQ(port.why, "EIO");
    EXPECT_EQ(app::WatchStateText(port), "port not available: EIO");
    EXPECT_EQ(app::FormatWatchEndedLine(port),
              "COM7: T: failed (record rejected), 3 records, 0.90 s (1 completed, 1 failed)");
}

TEST(WatchLog, EachChangeOfAPortOrTheFileIsOneLineAndNoChangeIsNone) {
    struct Step {
        bool file;  // the file's state, else the port's
        bool down;
        const char* why;
        const char* line;  // what the log gets after "S zarnek 1.44.0 watch port=4", or ""
    };
    const Step steps[] = {
        // A port that is up from the start is not worth a line; one that goes down is.
        {false, false, "", ""},
        {false, true, "No such file or directory",
         " state=port-down why=\"No such file or directory\""},
        {false, true, "No such file or directory", ""},
        {false, true, "held by another program",
         " state=port-down why=\"held by another program\""},
        {false, false, "", " state=port-up"},
        {false, false, "", ""},
        {true, false, "", ""},
        {true, true, "line 2 holds 300 bytes",
         " file=\"a b.txt\" state=file-down why=\"line 2 holds 300 bytes\""},
        {true, true, "line 2 holds 300 bytes", ""},
        {true, false, "", " file=\"a b.txt\" state=file-ready"},
        {true, false, "", ""},
    };
    app::WatchLogState state;
    for (const Step& s : steps) {
        const std::string got =
            s.file ? app::NoteFileState(state, s.down, s.why, "S", "1.44.0", 4, "a b.txt")
                   : app::NotePortState(state, s.down, s.why, "S", "1.44.0", 4);
        const std::string want =
            s.line[0] == '\0' ? "" : std::string("S zarnek 1.44.0 watch port=4") + s.line + "\n";
        EXPECT_EQ(got, want) << s.why;
    }
}

TEST(WatchLog, TheCommandsOwnLines) {
    app::WatchCommand command;
    command.every = 5;
    for (const int p : {3, 4, 5, 9}) {
        app::WatchedPort port;
        port.port = p;
        command.ports.push_back(port);
    }
    command.ports[0].completed = 2;
    command.ports[3].failed = 1;
    EXPECT_EQ(app::FormatWatchStartLine("S", "1.44.0", command, "items.txt"),
              "S zarnek 1.44.0 watch start ports=3-5,9 file=\"items.txt\" every=5\n");
    EXPECT_EQ(app::FormatWatchStopLine("S", "1.44.0", command, 143, 61'250'000'000ull),
              "S zarnek 1.44.0 watch stop status=143 seconds=61.250 completed=2 failed=1 "
              "com3=2/0 com4=0/0 com5=0/0 com9=0/1\n");
}

TEST(WatchLog, EachPortsWatchIsStartedWithTheWatchOptionsInPlaceOfRetries) {
    settings::SettingsRecord record;
    const std::string name = "my items.txt";
    std::copy(name.begin(), name.end(), record.fileName.begin());
    record.rateIndex = 4;
    record.linkMode = settings::LinkMode::Cradle;
    record.notifySuccess = 0;
    app::RunOptions options;
    options.every = 12;
    options.log = "w.log";
    options.trace = "wire.log";
    EXPECT_EQ(app::WatchRunWords(record, 9, options),
              (Lines{"--port-child", "--quiet", "--watch", "--every", "12", "--log", "w.log",
                     "--trace", "wire-com9.log", "--", "my items.txt,9,5,2,0"}));
}

// One port's watch, cycle by cycle, over the fake link and file, with a real log.
class WatchCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        fake::ResetSettings();
        settings::LoadSettings();
        settings::ParseCommandLine("items.txt,4,1,1,0");
        world.file = B("A\r\nB\r\n");
        ASSERT_TRUE(app::OpenRunLog(log_.c_str(), "1.44.0"));
        app::runOptions = app::RunOptions{};
        app::runOptions.quiet = true;
        run_.port = 4;
        run_.version = "1.44.0";
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        (void)::testing::internal::GetCapturedStderr();
        app::CloseRunLog();
        app::runOptions = app::RunOptions{};
    }
    // The log's lines from " watch " or " run " on, the stamp and version left out.
    Lines LogLines() {
        std::ifstream in(log_);
        Lines out;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" 1.44.0 ");
            out.push_back(line.substr(at + 8));
        }
        return out;
    }
    int Greetings() {
        int n = 0;
        for (const Bytes& w : fake::Written()) n += w == B("VORTAN\r") ? 1 : 0;
        return n;
    }
    // What a silent terminal, a docked one and one taken away mid-download answer.
    static std::optional<fake::Reply> Silent(const Bytes&, int) { return std::nullopt; }

    fake::ScratchDir dir_{"watch"};
    std::string log_ = (dir_ / "watch.log").string();
    app::WatchPortRun run_;
};

TEST_F(WatchCycle, AnUnansweredGreetingIsOneFrameAndLeavesNothingBehind) {
    world.peer = Silent;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    // One greeting per cycle (a run would greet three times), the port opened once and kept.
    EXPECT_EQ(Greetings(), 3);
    EXPECT_EQ(fake::Events(Ev::Open).size(), 1u);
    EXPECT_TRUE(fake::Notices().empty());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(world.spinDetected);
}

TEST_F(WatchCycle, AnUnchangedFileIsReadWholeOnceAndAChangedOneAgain) {
    world.peer = Silent;
    auto reads = [] { return fake::Events(Ev::FileRead).size(); };
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    const std::size_t once = reads();
    EXPECT_GT(once, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    // Looked at before every greeting (a file gone or locked is seen), not opened, read no more.
    EXPECT_EQ(reads(), once);
    EXPECT_EQ(fake::Events(Ev::FileOpen).size(), 1u);
    EXPECT_EQ(fake::Trace({Ev::FileLook, Ev::FileOpen, Ev::Write}),
              (Lines{"file-look 0", "file-open", "write 56 4f 52 54 41 4e 0d", "file-look 1",
                     "write 56 4f 52 54 41 4e 0d", "file-look 1", "write 56 4f 52 54 41 4e 0d",
                     "file-look 1", "write 56 4f 52 54 41 4e 0d"}));
    world.file = B("A\r\n" + std::string(300, 'x') + "\r\n");
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::FileDown);
    EXPECT_GT(reads(), once);
}

// After a check that found the file ready, whatever befalls it is still found before the next
// greeting, which it then does not get.
TEST_F(WatchCycle, AFileThatGoesWrongAfterAGoodCheckIsFoundBeforeTheGreeting) {
    struct Case {
        const char* what;
        std::function<void(fake::World&)> befall;
        const char* why;
    };
    const Case cases[] = {
        // In the system's words, as the open found it.
        {"removed", [](fake::World& w) { w.fileExists = false; }, "No such file or directory"},
        {"locked by a writer", [](fake::World& w) { w.fileLocked = true; },
         "held locked by another program"},
        {"given a line too long",
         [](fake::World& w) { w.file = B("A\r\n" + std::string(300, 'x') + "\r\n"); },
         "line 2 holds 300 bytes; a record holds 253"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        world.file = B("A\r\nB\r\n");
        world.peer = Silent;
        run_ = app::WatchPortRun{};
        run_.port = 4;
        run_.version = "1.44.0";
        EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
        EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
        c.befall(world);
        EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::FileDown);
        EXPECT_EQ(Greetings(), 2);
        const Lines looks = fake::Trace({Ev::FileLook});
        ASSERT_EQ(looks.size(), 3u);
        EXPECT_EQ(looks.back(), "file-look 0");
        EXPECT_EQ(run_.reportedWhy, c.why);
    }
    // Replaced by another file with the same bytes: opened again, and greeted for.
    fake::Reset();
    world.file = B("A\r\nB\r\n");
    world.peer = Silent;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    world.fileReplaced = true;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(fake::Trace({Ev::FileLook, Ev::FileOpen}),
              (Lines{"file-look 0", "file-open", "file-look 1", "file-look 0", "file-open"}));
    // The log's name now leads to the file: the look does not do, the whole check is made.
    app::runOptions.log = "w.log";
    world.outputIsFile = "w.log";
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    const Lines seen = fake::Trace({Ev::FileLook, Ev::FileOpen});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "file-open");
}

// The pause between cycles: a greeting nobody answers waits for its reply and the pause in one
// blocked wait; an answer that comes in time is a download, one that comes late is none.
TEST_F(WatchCycle, AnUnansweredGreetingWaitsOutThePauseInOneWait) {
    run_.restMs = 5000;
    world.peer = Silent;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(run_.restLeftMs, 0u);
    EXPECT_EQ(fake::Trace({Ev::Wait, Ev::Sleep, Ev::Read}), (Lines{"wait"}));
    EXPECT_EQ(fake::Events(Ev::Wait).back().value, 8001);
    // An acknowledgement 4 s after the greeting is too late: no download, and the rest of the
    // pause is still to be waited.
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == B("VORTAN\r")) return fake::Reply{B("ACK\r"), 4000};
        return fake::Reply{B("ACK\r")};
    };
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(run_.restLeftMs, 5000u - 999u);
    // In time: the download, and the whole pause after it.
    world.peer = fake::AlwaysAck();
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Completed);
    EXPECT_EQ(run_.restLeftMs, 5000u);
    EXPECT_EQ(run_.completed, 1);
    // Nor does a port that is down or a file that is not ready shorten it.
    world.fileExists = false;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::FileDown);
    EXPECT_EQ(run_.restLeftMs, 5000u);
}

TEST_F(WatchCycle, AnAnsweringTerminalGetsTheWholeFileAndARunLineNamingThePort) {
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Completed);
    EXPECT_EQ(fake::Written(), (std::vector<Bytes>{B("VORTAN\r"), Bytes{'A', 0, 'A', 0x0D},
                                                   Bytes{'B', 0, 'B', 0x0D}, B("OVER\r")}));
    // Its user asks again: the terminal gets the file again.
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Completed);
    EXPECT_EQ(run_.completed, 2);
    const Lines lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, line.find(" seconds=")),
                  "run outcome=completed status=0 file=\"items.txt\" size=6 sum=6e3ebce28b175a38 "
                  "port=4 rate=115200 link=direct records=2 bytes=2 attempts=1");
    }
}

// A download that the file fails is told apart from a terminal that stopped answering: the
// notice carries the check's detail as a single run's does, and the ended report the reason.
TEST_F(WatchCycle, ADownloadFailedByTheFileSaysWhatTheFileDid) {
    struct Case {
        const char* what;
        std::function<void(fake::World&, int index)> befall;  // at the write `index`
        const char* detail;                                   // the notice's, or none
        const char* why;
    };
    const Case cases[] = {
        {"grown between the look and the download's open",
         [](fake::World& w, int index) {
             if (index == 0) w.sizeOverride = 2;
         },
         "the file changed while it was read: its size said 2 bytes, the read found 6",
         "the file changed while it was read: its size said 2 bytes, the read found 6"},
        {"rewritten while it was sent",
         [](fake::World& w, int index) {
             if (index == 1) w.file = B("A\r\nC\r\n");
         },
         nullptr, "the file changed while it was sent"},
        {"removed before the download's open",
         [](fake::World& w, int index) {
             if (index == 0) w.fileExists = false;
         },
         nullptr, "No such file or directory"},
    };
    app::reportWatchStates = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        std::ofstream(log_, std::ios::trunc).close();
        world.file = B("A\r\nB\r\n");
        world.peer = [&c](const Bytes&, int index) -> std::optional<fake::Reply> {
            c.befall(world, index);
            return fake::Reply{B("ACK\r")};
        };
        run_ = app::WatchPortRun{};
        run_.port = 4;
        run_.version = "1.44.0";
        (void)::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Failed);
        const std::string reports = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_NE(
            reports.find("\x1ewatch ended " + std::to_string(world.fileExists ? 106 : 101) + " "),
            std::string::npos)
            << reports;
        EXPECT_NE(reports.find(std::string(" ") + c.why + "\n"), std::string::npos) << reports;
        const Lines lines = LogLines();
        ASSERT_FALSE(lines.empty());
        const std::size_t at = lines[0].find(" detail=");
        if (c.detail == nullptr) {
            EXPECT_EQ(at, std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(lines[0].substr(at), std::string(" detail=\"") + c.detail + "\"");
        }
    }
    app::reportWatchStates = false;
    // The command shows the reason in place of the status's words.
    app::WatchedPort port;
    port.hasLast = true;
    port.lastStatus = 106;
    port.lastWhy = "the file changed while it was sent";
    EXPECT_EQ(app::LastOutcomeText(port), "failed (the file changed while it was sent)");
    port.lastWhy.clear();
    EXPECT_EQ(app::LastOutcomeText(port), "failed (record rejected)");
}

// A name that comes to lead to another device is followed at the next cycle, once.
TEST_F(WatchCycle, APortWhoseNameLeadsElsewhereIsOpenedAgainByName) {
    world.peer = Silent;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    world.portMoved = true;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(fake::Trace({Ev::Open, Ev::Close, Ev::Write}),
              (Lines{"open", "write 56 4f 52 54 41 4e 0d", "close", "open",
                     "write 56 4f 52 54 41 4e 0d", "write 56 4f 52 54 41 4e 0d"}));
    EXPECT_EQ(LogLines(), (Lines{"watch port=4 state=port-change"}));
}

TEST_F(WatchCycle, APortThatIsMissingIsLoggedOnceAndUsedWhenItComesBack) {
    world.portExists = false;
    world.peer = Silent;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::PortDown);
    EXPECT_EQ(Greetings(), 0);
    world.portExists = true;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(Greetings(), 2);
    EXPECT_EQ(LogLines(), (Lines{"watch port=4 state=port-down why=\"No such file or directory\"",
                                 "watch port=4 state=port-up"}));
}

TEST_F(WatchCycle, AFileThatIsNotReadyIsNeverGreetedFor) {
    world.file = B("A\r\n" + std::string(300, 'x') + "\r\nB\r\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::FileDown);
    EXPECT_TRUE(fake::Written().empty()) << "a byte reached the port";
    world.fileExists = false;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::FileDown);
    world.fileExists = true;
    world.file = B("C\r\n");
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Completed);
    EXPECT_EQ(LogLines().size(), 4u);
    const Lines lines = LogLines();
    EXPECT_EQ(lines[0],
              "watch port=4 file=\"items.txt\" state=file-down why=\"line 2 holds 300 "
              "bytes; a record holds 253\"");
    EXPECT_EQ(lines[1],
              "watch port=4 file=\"items.txt\" state=file-down why=\"No such file or directory\"");
    EXPECT_EQ(lines[2], "watch port=4 file=\"items.txt\" state=file-ready");
    EXPECT_EQ(lines[3].substr(0, 24), "run outcome=completed st");
}

TEST_F(WatchCycle, ADeviceLostMidDownloadFailsItAndThePortIsOpenedAfresh) {
    world.goneAtWrite = 2;  // the second record's write finds the device gone
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Failed);
    EXPECT_FALSE(world.portOpen);
    EXPECT_FALSE(run_.portOpen);
    EXPECT_EQ(run_.failed, 1);
    world.goneAtWrite = -1;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Completed);
    EXPECT_EQ(fake::Events(Ev::Open).size(), 2u);
    const Lines lines = LogLines();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("notice port=4 kind=-106"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" file=")), "run outcome=failed status=106");
    EXPECT_NE(lines[1].find(" records=1 "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "watch port=4 state=port-down why=\"the device went away (gone)\"");
    EXPECT_EQ(lines[3], "watch port=4 state=port-up");
    EXPECT_EQ(lines[4].substr(0, 24), "run outcome=completed st");
}

TEST_F(WatchCycle, TheCradleIsSetAtEachOpenAfterAFailureAndOnceAMinuteWhileIdle) {
    settings::ParseCommandLine("items.txt,4,1,2,0");
    // The cradle echoes the probe at every rate; no terminal answers behind it yet.
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == Bytes{0x0F}) return fake::Reply{Bytes{0x0F}};
        return std::nullopt;
    };
    auto probes = [] {
        int n = 0;
        for (const Bytes& w : fake::Written()) n += w == Bytes{0x0F} ? 1 : 0;
        return n;
    };
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(probes(), 1);
    for (int i = 0; i < 5; ++i) {
        fake::world.now += 5000;
        EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    }
    EXPECT_EQ(probes(), 1);
    fake::world.now += 60'000;
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Idle);
    EXPECT_EQ(probes(), 2);
    // A download that fails (the terminal leaves the dock in the middle) sets it again before
    // the next greeting.
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == Bytes{0x0F}) return fake::Reply{Bytes{0x0F}};
        if (w.size() == 1 || w == Bytes{'B', 0, 'B', 0x0D}) return std::nullopt;
        return fake::Reply{B("ACK\r")};
    };
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Failed);
    EXPECT_EQ(probes(), 2);
    EXPECT_EQ(app::RunWatchCycle(run_), app::WatchCycle::Failed);
    EXPECT_EQ(probes(), 3);
}

TEST(WatchLog, TheLinesThatTheSystemsLogIsToldOfAndAsWhat) {
    using app::LineEvent;
    app::WatchCommand command;
    app::WatchedPort port;
    port.port = 3;
    command.ports.push_back(port);
    settings::SettingsRecord record;
    const std::string trick = "a state=file-down \"b\\ state=port-up.txt";
    std::copy(trick.begin(), trick.end(), record.fileName.begin());
    auto pass = [&record](int status) {
        return app::FormatPassLine("S", "1.44.0", record, app::PassReport{status, 1, 2, 30, 4});
    };
    auto portLine = [](bool down) {
        app::WatchLogState state;
        state.portDown = !down;
        return app::NotePortState(state, down, "state=file-ready", "S", "1.44.0", 3);
    };
    auto fileLine = [&trick](bool down) {
        app::WatchLogState state;
        state.fileDown = !down;
        return app::NoteFileState(state, down, "it cannot be opened", "S", "1.44.0", 3, trick);
    };
    const struct {
        std::string line;
        LineEvent event;
    } rows[] = {
        {app::FormatWatchStartLine("S", "1.44.0", command, trick), LineEvent::Information},
        {app::FormatWatchStopLine("S", "1.44.0", command, 0, 1), LineEvent::Information},
        {portLine(true), LineEvent::Warning},
        {portLine(false), LineEvent::Information},
        // The file's name holds what a state looks like: its own state is the one after it.
        {fileLine(true), LineEvent::Warning},
        {fileLine(false), LineEvent::Information},
        {pass(105), LineEvent::Error},
        {pass(0), LineEvent::None},
        {pass(143), LineEvent::None},
        {app::FormatWatchRestartLine("S", "1.44.0", 3, 102), LineEvent::None},
        {app::FormatSettingsLine("S", "1.44.0", "watch start run outcome=failed"), LineEvent::None},
        {"S other 1.44.0 watch start ports=3\n", LineEvent::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(app::EventOfLogLine(row.line), row.event) << row.line;
        // The event's text is the line without its end.
        EXPECT_EQ(app::EventOfLogLine(row.line.substr(0, row.line.size() - 1)), row.event)
            << row.line;
    }
}

}  // namespace
}  // namespace zarnek
