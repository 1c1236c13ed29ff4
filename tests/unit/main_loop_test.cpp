// The main loop's passes over the fakes: what each pass opens and closes and in which order,
// which notice ends it, interactive against unattended runs, retries, and the exit status.
#include "app/single/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/log/run_log.h"
#include "app/options/options.h"
#include "app/single/notices.h"
#include "link/cradle.h"
#include "link/lookup_check.h"
#include "link/serial_link.h"
#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/support/fake_app.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/scratch_dir.h"
#include "ui/settings_dialog.h"

namespace zarnek {
namespace {

// The fakes' names (B, Bytes, Ev, world, ...) as a test over them uses them.
using namespace fake;
using Trace = std::vector<std::string>;
using namespace std::literals;

const std::initializer_list<Ev> kLifecycle{Ev::Dialog, Ev::FileOpen, Ev::FileClose,
                                           Ev::Open,   Ev::Close,    Ev::Apply,
                                           Ev::Purge,  Ev::Notice,   Ev::PreparePass};

class MainLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        fake::ResetSettings();
        settings::LoadSettings();
        app::exitStatus = -1;
        world.file = B("A\r\nB\r\n");
    }
    void Unattended(const char* commandLine = "items.txt,3,2,1,0") {
        settings::ParseCommandLine(commandLine);
    }
    // What a pass opens, closes and shows; each transfer attempt is one "attempt" (where it
    // sets the transfer time-outs), and the purges before its frames are left out.
    Trace Lifecycle() {
        Trace out;
        const auto& log = world.log;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const auto& e = log[i];
            const bool exchangePurge =
                e.type == Ev::Purge && i + 1 < log.size() && log[i + 1].type == Ev::Write;
            if (e.type == Ev::SetTimeouts && e.timeouts.WriteTotalTimeoutMultiplier == 5) {
                out.push_back("attempt");
            } else if (std::find(kLifecycle.begin(), kLifecycle.end(), e.type) !=
                           kLifecycle.end() &&
                       !exchangePurge) {
                out.push_back(fake::Describe(e));
            }
        }
        return out;
    }
};

TEST_F(MainLoop, CloseInTheFirstDialogOpensNothing) {
    app::MainLoop(fake::passUi);
    EXPECT_EQ(Lifecycle(), (Trace{"dialog"}));
    EXPECT_EQ(app::exitStatus, 0);
}

TEST_F(MainLoop, CompletedPassClosesInOrder) {
    Unattended();
    app::MainLoop(fake::passUi);
    EXPECT_EQ(Lifecycle(), (Trace{"file-open", "open", "apply", "prepare-pass", "attempt", "purge",
                                  "close", "file-close"}));
    EXPECT_EQ(app::exitStatus, 0);
    EXPECT_EQ(Events(Ev::Open).at(0).value, 3);
    EXPECT_EQ(Events(Ev::Apply)[0].settings.BaudRate, 57600u);
}

TEST_F(MainLoop, EachFailureEndsThePassWithItsNoticeAndStatus) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* commandLine;
        Trace lifecycle;
        int status;
    };
    const Case cases[] = {
        {"FileMissing",
         [] { world.fileExists = false; },
         "items.txt,3,2,1,0",
         {"file-open", "notice -101"},
         101},
        {"PortMissing",
         [] { world.portExists = false; },
         "items.txt,3,2,1,0",
         {"file-open", "open", "notice -102", "file-close"},
         102},
        {"NoCradle",
         [] { world.peer = nullptr; },
         "items.txt,3,2,2,0",
         {"file-open", "open", "apply", "apply", "apply", "apply", "apply", "apply", "apply",
          "apply", "apply", "apply", "apply", "notice -103", "close", "file-close"},
         103},
        {"SettingsRefused",
         [] { world.applyAccepted = false; },
         "items.txt,3,2,1,0",
         {"file-open", "open", "apply", "notice -104", "close", "file-close"},
         104},
        {"TerminalSilent",
         [] { world.peer = nullptr; },
         "items.txt,3,2,1,0",
         {"file-open", "open", "apply", "prepare-pass", "attempt", "notice -105", "notice -107",
          "purge", "close", "file-close"},
         105},
        {"RecordRejected",
         [] {
             world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
                 if (w == B("B\x00\x42\r"sv)) return std::nullopt;
                 return fake::Reply{B("ACK\r")};
             };
         },
         "items.txt,3,2,1,0",
         {"file-open", "open", "apply", "prepare-pass", "attempt", "notice -106", "notice -107",
          "purge", "close", "file-close"},
         106},
        // A file field that does not fit opens nothing, not even the name loaded before.
        {"FileFieldRejected", [] {}, "\"\",3", {"notice -101"}, 101},
        // A file that no attempt can send ends the pass before the port is opened, without
        // the retry question: a line too long for a record, or bytes past the size that the
        // open found (a file under /proc reads size 0).
        {"LineTooLong",
         [] {
             world.file = B("A\r\n");
             world.file.insert(world.file.end(), 300, 'x');
         },
         "items.txt,3,2,1,0",
         {"file-open", "notice -106", "file-close"},
         106},
        {"BytesPastItsSize",
         [] { world.sizeOverride = 0; },
         "items.txt,3,2,1,0",
         {"file-open", "notice -106", "file-close"},
         106},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange();
        Unattended(c.commandLine);
        app::MainLoop(fake::passUi);
        EXPECT_EQ(Lifecycle(), c.lifecycle) << c.name;
        EXPECT_EQ(app::exitStatus, c.status) << c.name;
        EXPECT_TRUE(fake::Events(Ev::Dialog).empty()) << c.name;
    }
}

TEST_F(MainLoop, InteractiveFailuresShowTheDialogAgainAndEndWithZero) {
    world.fileExists = false;
    world.dialogResults = {ui::kDialogOk, ui::kDialogClose};
    app::MainLoop(fake::passUi);
    EXPECT_EQ(Lifecycle(), (Trace{"dialog", "file-open", "notice -101", "dialog"}));
    EXPECT_EQ(app::exitStatus, 0);
}

TEST_F(MainLoop, EveryInteractivePassOpensFileAndPortAfresh) {
    world.dialogResults = {ui::kDialogOk, ui::kDialogOk, ui::kDialogClose};
    app::MainLoop(fake::passUi);
    const Trace pass{"file-open", "open",  "apply", "prepare-pass",
                     "attempt",   "purge", "close", "file-close"};
    Trace want{"dialog"};
    for (int i = 0; i < 2; ++i) {
        want.insert(want.end(), pass.begin(), pass.end());
        want.push_back("dialog");
    }
    EXPECT_EQ(Lifecycle(), want);
    EXPECT_FALSE(world.fileOpen);
    EXPECT_FALSE(world.portOpen);
}

TEST_F(MainLoop, RetryReopensTheFileAndSendsFromTheStartWithoutSettingUpAgain) {
    // Cradle mode: a cradle that echoes the probe at 9600 and a terminal that stays silent in
    // the first attempt and answers in the second.
    Unattended("items.txt,3,2,2,1");
    bool retried = false;
    world.onNotice = [&retried](int code) { retried = retried || code == -107; };
    world.peer = [&retried](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == Bytes{0x0F}) return fake::Reply{{0x0F}};
        if (w.size() == 1) return std::nullopt;  // the switch sequence
        if (!retried) return std::nullopt;
        return fake::Reply{B("ACK\r")};
    };
    world.retryAnswers = {app::kAnswerYes};
    app::MainLoop(fake::passUi);
    EXPECT_EQ(app::exitStatus, 0);
    const auto applies = fake::Events(Ev::Apply).size();
    EXPECT_EQ(fake::Trace({Ev::Notice}), (Trace{"notice -105", "notice -107", "notice 1"}));
    // The retry purges, closes and reopens the file, and the second attempt reads it from its
    // first byte; nothing of the line set-up is repeated.
    const Trace lifecycle = Lifecycle();
    const Trace tail(lifecycle.end() - 8, lifecycle.end());
    EXPECT_EQ(tail, (Trace{"purge", "file-close", "file-open", "attempt", "notice 1", "purge",
                           "close", "file-close"}));
    EXPECT_EQ(fake::Events(Ev::Apply).size(), applies);
    const auto records = fake::Written();
    EXPECT_EQ(fake::Hex(records[records.size() - 3]), "41 00 41 0d");
}

TEST_F(MainLoop, RetryDeclinedKeepsTheFailureAsStatus) {
    Unattended();
    world.peer = nullptr;
    world.retryAnswers = {app::kAnswerNo};
    app::MainLoop(fake::passUi);
    EXPECT_EQ(app::exitStatus, 105);
    EXPECT_EQ(fake::Trace({Ev::Notice}), (Trace{"notice -105", "notice -107"}));
}

TEST_F(MainLoop, FileGoneBeforeARetryEndsThePass) {
    Unattended();
    world.peer = nullptr;
    world.retryAnswers = {app::kAnswerYes};
    world.onNotice = [](int code) {
        if (code == -107) world.fileExists = false;
    };
    app::MainLoop(fake::passUi);
    EXPECT_EQ(app::exitStatus, 101);
    EXPECT_EQ(fake::Trace({Ev::Notice}), (Trace{"notice -105", "notice -107", "notice -101"}));
    EXPECT_FALSE(world.portOpen);
    EXPECT_EQ(fake::Events(Ev::SetTimeouts).size(), 1u) << "no second attempt";
}

TEST_F(MainLoop, RetryAfterTheDeviceWentAwayOpensThePortAfresh) {
    // The adapter is pulled out during the greeting; before the retry it is plugged back in, or
    // it stays out. Either way the retry never runs on the descriptor that went away.
    struct Case {
        const char* name;
        bool pluggedBack;
        int status;
        Trace notices;
    };
    const Case cases[] = {
        {"plugged back", true, 0, {"notice -105", "notice -107"}},
        {"still out", false, 102, {"notice -105", "notice -107", "notice -102"}},
    };
    for (const auto& c : cases) {
        SetUp();
        Unattended();
        world.peer = [](const Bytes&, int) { return fake::Reply{B("ACK\r")}; };
        world.goneAtWrite = 0;
        world.retryAnswers = {app::kAnswerYes, app::kAnswerYes, app::kAnswerYes};
        const bool back = c.pluggedBack;
        world.onNotice = [back](int code) {
            if (code == -107 && !back) world.portExists = false;
        };
        app::MainLoop(fake::passUi);
        EXPECT_EQ(app::exitStatus, c.status) << c.name;
        EXPECT_EQ(fake::Trace({Ev::Notice}), c.notices) << c.name;
        EXPECT_FALSE(world.portOpen) << c.name;
        const Trace lifecycle = Lifecycle();
        const auto retry = std::find(lifecycle.begin(), lifecycle.end(), "notice -107");
        ASSERT_NE(retry, lifecycle.end()) << c.name;
        const Trace afterRetry(retry + 1, lifecycle.end());
        if (back) {
            // Closed, opened afresh and set up again, then the whole file from its start.
            EXPECT_EQ(
                Trace(afterRetry.begin(), afterRetry.begin() + 7),
                (Trace{"purge", "file-close", "file-open", "close", "open", "apply", "attempt"}))
                << c.name;
        } else {
            // The retries that are left are not spent on a port that is not there.
            EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "attempt"), 1) << c.name;
            EXPECT_EQ(world.retryAnswers.size(), 2u) << c.name;
        }
    }
}

TEST_F(MainLoop, DirectPassAfterACradlePassKeepsDtrAndRtsRaised) {
    world.dialogResults = {ui::kDialogOk, ui::kDialogOk, ui::kDialogClose};
    int pass = 0;
    world.onDialog = [&pass] {
        settings::settingsRecord.linkMode =
            pass++ == 0 ? settings::LinkMode::Cradle : settings::LinkMode::Direct;
    };
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == Bytes{0x0F}) return fake::Reply{{0x0F}};
        if (w.size() == 1) return std::nullopt;
        return fake::Reply{B("ACK\r")};
    };
    app::MainLoop(fake::passUi);
    const auto applies = fake::Events(Ev::Apply);
    ASSERT_FALSE(applies.empty());
    EXPECT_EQ(applies.front().settings.fDtrControl, link::kDtrControlEnable);
    EXPECT_EQ(applies.back().settings.fDtrControl, link::kDtrControlEnable);
    EXPECT_EQ(applies.back().settings.fRtsControl, link::kRtsControlEnable);
    EXPECT_EQ(applies.back().settings.BaudRate, 115200u);
}

TEST_F(MainLoop, TheTraceOrTheLogIsNeverSentAsTheLookupFile) {
    // The settings dialog names the trace file of this run as the lookup file.
    for (const bool trace : {true, false}) {
        SetUp();
        (trace ? app::runOptions.trace : app::runOptions.log) = "out.txt";
        world.dialogResults = {ui::kDialogOk};
        world.onDialog = [] {
            std::snprintf(settings::settingsRecord.fileName.data(), 16, "out.txt");
        };
        app::MainLoop(fake::passUi);
        app::runOptions = app::RunOptions{};
        EXPECT_EQ(Lifecycle(), (Trace{"dialog", "notice -101", "dialog"})) << trace;
    }
}

TEST_F(MainLoop, QuietRunRetriesWithoutAnyoneAndLogsEachPassOnce) {
    // Silent in the first two attempts; --retries 2 answers both questions Yes.
    Unattended("items.txt,3,1,1,1");
    app::runOptions.quiet = true;
    app::runOptions.retries = 2;
    app::retriesAnswered = 0;
    const fake::ScratchDir dir("loop");
    const std::string log = (dir / "run.log").string();
    ASSERT_TRUE(app::OpenRunLog(log.c_str(), "1.44.0"));
    world.peer = [](const Bytes& w, int index) -> std::optional<fake::Reply> {
        if (w == B("VORTAN\r") && index < 6) return std::nullopt;
        return fake::Reply{B("ACK\r")};
    };
    ::testing::internal::CaptureStderr();
    app::MainLoop(fake::passUi);
    (void)::testing::internal::GetCapturedStderr();
    app::CloseRunLog();
    app::runOptions = app::RunOptions{};
    EXPECT_EQ(app::exitStatus, 0);
    EXPECT_TRUE(fake::Notices().empty()) << "a notice waited for someone";
    std::ifstream in(log);
    std::vector<std::string> kinds;
    std::string last;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" kind=");
        kinds.push_back(
            at == std::string::npos ? "run" : line.substr(at + 6, line.find(' ', at + 6) - at - 6));
        last = line;
    }
    EXPECT_EQ(kinds, (Trace{"-105", "-107", "-105", "-107", "1", "run"}));
    EXPECT_NE(last.find(" run outcome=completed status=0 file=\"items.txt\" size="),
              std::string::npos)
        << last;
    EXPECT_NE(last.find(" port=3 rate=115200 link=direct records=2 bytes=2 attempts=3 seconds="),
              std::string::npos)
        << last;
}

TEST_F(MainLoop, LongLineIsNamedByItsNumberAndLengthAndNothingIsSent) {
    Unattended("items.txt,3,1,1,1");
    app::runOptions.quiet = true;
    app::runOptions.retries = 2;
    app::retriesAnswered = 0;
    world.file = B("A\nB\n");
    world.file.insert(world.file.end(), 300, 'x');
    world.file.insert(world.file.end(), {'\n', 'C', '\n'});
    const fake::ScratchDir dir("loop");
    const std::string log = (dir / "run.log").string();
    ASSERT_TRUE(app::OpenRunLog(log.c_str(), "1.44.0"));
    ::testing::internal::CaptureStderr();
    app::MainLoop(fake::passUi);
    const std::string err = ::testing::internal::GetCapturedStderr();
    app::CloseRunLog();
    app::runOptions = app::RunOptions{};
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    EXPECT_EQ(app::exitStatus, 106);
    EXPECT_TRUE(fake::Events(Ev::Open).empty());
    EXPECT_TRUE(fake::Written().empty());
    EXPECT_EQ(err,
              "Zarnek: 1.44: error: Error on downloading!\n"
              "Zarnek: 1.44: error: line 3 holds 300 bytes; a record holds at most 253\n");
    ASSERT_EQ(lines.size(), 2u) << "one notice, no retry question, and the run";
    EXPECT_NE(lines[0].find(" kind=-106 style=error text=\"Error on downloading!\" "
                            "detail=\"line 3 holds 300 bytes; a record holds at most 253\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" outcome=failed status=106 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" records=0 bytes=0 attempts=0 "), std::string::npos) << lines[1];
}

TEST_F(MainLoop, FileChangedSinceItsOpenFailsTheAttempt) {
    // The state is the open's: a change before the first record counts as one during the
    // attempt. A writer through a shared mapping moves no stamp, so the fake's look is left
    // blind to it and only the bytes tell.
    Bytes file = B("A1\r\n");
    for (int i = 0; i < 40; ++i) file.insert(file.end(), {'B', 'B', '\r', '\n'});
    file.insert(file.end(), {'C', '3', '\r', '\n'});
    struct Case {
        const char* name;
        int atWrite;  // 0: the greeting
        std::function<void()> change;
    };
    const Case cases[] = {
        {"EmptiedBeforeTheFirstRecord", 0, [] { world.file.clear(); }},
        {"RewrittenBeforeTheFirstRecord", 0, [] { world.file[0] = 'X'; }},
        {"ThroughASharedMappingMidway", 1,
         [] {
             world.file[0] = 'X';
             world.file[world.file.size() - 4] = 'Z';
             world.fileMarked = world.file;
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        world.file = file;
        Unattended();
        world.peer = [&c](const Bytes&, int i) -> std::optional<fake::Reply> {
            if (i == c.atWrite) c.change();
            return fake::Reply{B("ACK\r")};
        };
        app::MainLoop(fake::passUi);
        EXPECT_EQ(app::exitStatus, 106) << c.name;
        EXPECT_EQ(fake::Trace({Ev::Notice}), (Trace{"notice -106", "notice -107"})) << c.name;
        for (const auto& w : fake::Written()) EXPECT_NE(w, B("OVER\r")) << c.name;
    }
}

TEST_F(MainLoop, RetryChecksTheReopenedFile) {
    // The file gets a line too long while the retry question is up: the retry sends nothing of
    // it, and the pass ends without asking again.
    Unattended();
    world.peer = nullptr;
    world.retryAnswers = {app::kAnswerYes, app::kAnswerYes};
    world.onNotice = [](int code) {
        if (code == -107) world.file.insert(world.file.begin(), 254, 'x');
    };
    app::MainLoop(fake::passUi);
    EXPECT_EQ(app::exitStatus, 106);
    EXPECT_EQ(fake::Trace({Ev::Notice}), (Trace{"notice -105", "notice -107", "notice -106"}));
    EXPECT_FALSE(world.portOpen);
    EXPECT_FALSE(world.fileOpen);
    EXPECT_EQ(fake::Events(Ev::SetTimeouts).size(), 1u) << "no second attempt";
}

TEST_F(MainLoop, APortsRunSendsOnlyTheVersionItsCommandChecked) {
    // The sum of "A\r\nB\r\n" as the check takes it.
    std::uint64_t sum = link::kContentSumStart;
    const Bytes file = B("A\r\nB\r\n");
    sum = link::AddToContentSum(sum, file.data(), file.size());
    struct Row {
        const char* what;
        std::int64_t size;
        std::uint64_t sum;
        bool writtenBeforeTheRetry;
        bool unreadable;  // the held file cannot be opened: not that version, so none
        int status;
        Trace notices;
        std::size_t attempts;
    };
    const Row rows[] = {
        {"the checked version", 6, sum, false, false, 0, {"notice -105", "notice -107"}, 2},
        {"another sum", 6, sum ^ 1, false, false, 106, {"notice -106"}, 0},
        {"another size", 7, sum, false, false, 106, {"notice -106"}, 0},
        {"written into before the retry",
         6,
         sum,
         true,
         false,
         106,
         {"notice -105", "notice -107", "notice -106"},
         1},
        {"a held file that cannot be read", 6, sum, false, true, 106, {"notice -106"}, 0},
    };
    for (const Row& r : rows) {
        SetUp();
        Unattended();
        // Asked and answered through the fakes' boxes, so that the notices can be seen.
        world.retryAnswers = {app::kAnswerYes};
        app::runOptions.portChild = true;
        app::runOptions.held = app::HeldFile{true, 7, r.size, r.sum};
        world.fileExists = !r.unreadable;
        bool retried = false;
        world.onNotice = [&retried, &r](int code) {
            if (code != -107) return;
            retried = true;
            if (r.writtenBeforeTheRetry) world.file[0] = 'Z';
        };
        world.peer = [&retried](const Bytes&, int) -> std::optional<fake::Reply> {
            if (!retried) return std::nullopt;
            return fake::Reply{B("ACK\r")};
        };
        app::MainLoop(fake::passUi);
        app::runOptions = app::RunOptions{};
        EXPECT_EQ(app::exitStatus, r.status) << r.what;
        EXPECT_EQ(fake::Trace({Ev::Notice}), r.notices) << r.what;
        EXPECT_EQ(fake::Events(Ev::SetTimeouts).size(), r.attempts) << r.what;
        EXPECT_FALSE(world.portOpen) << r.what;
        EXPECT_FALSE(world.fileOpen) << r.what;
    }
}

}  // namespace
}  // namespace zarnek
