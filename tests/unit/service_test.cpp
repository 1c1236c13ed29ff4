// What a service manager and its journal are told: the status line of a watch and of a --ports
// command, the priority of each kind of line, and the journal's own form of a line.
#include "app/rack/service.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/std_streams.h"

namespace zarnek {
namespace {

using sys::Priority;

// The counts are added over the whole vector, including ports that have not downloaded yet. With
// three ports, the untouched middle one adds nothing: 40 + 0 + 1 = 41 completed and 1 + 0 + 1 = 2
// failed.
TEST(ServiceStatus, WatchSumsEveryPortsDownloads) {
    app::WatchCommand watch;
    watch.every = 5;
    watch.ports.resize(1);
    // One port takes the singular "port"; the three below take "ports".
    EXPECT_EQ(app::WatchServiceStatus(watch), "1 port watched, every 5 s: 0 completed, 0 failed");
    watch.ports.resize(3);
    watch.ports[0].completed = 40;
    watch.ports[0].failed = 1;
    watch.ports[2].completed = 1;
    watch.ports[2].failed = 1;
    EXPECT_EQ(app::WatchServiceStatus(watch), "3 ports watched, every 5 s: 41 completed, 2 failed");
}

TEST(ServiceStatus, PortsCountsEachOutcome) {
    app::PortsCommand ports;
    ports.ports.resize(4);
    // A port counts as running until its phase is Ended, so four fresh entries are all running.
    EXPECT_EQ(app::PortsServiceStatus(ports),
              "4 ports: 0 completed, 0 failed, 0 stopped, 4 running");
    // Only the phase is set here: the status a port starts with counts as completed once it has
    // ended.
    ports.ports[0].phase = app::PortPhase::Ended;
    ports.ports[1].phase = app::PortPhase::Ended;
    ports.ports[1].status = 105;
    EXPECT_EQ(app::PortsServiceStatus(ports),
              "4 ports: 1 completed, 1 failed, 0 stopped, 2 running");
    ports.ports[2].phase = app::PortPhase::Ended;
    // 143 is 128 + 15, the shell's status for an end by SIGTERM, and is counted as stopped, not as
    // failed.
    ports.ports[2].status = 143;
    EXPECT_EQ(app::PortsServiceStatus(ports),
              "4 ports: 1 completed, 1 failed, 1 stopped, 1 running");
}

TEST(JournalPriority, EachKindOfLineHasItsPriority) {
    EXPECT_EQ(app::NoticePriority(app::NoticeStyle::Error), Priority::Error);
    EXPECT_EQ(app::NoticePriority(app::NoticeStyle::Question), Priority::Info);
    EXPECT_EQ(app::NoticePriority(app::NoticeStyle::Information), Priority::Info);

    // 130 (128 + SIGINT) and 143 (128 + SIGTERM) are stops that were asked for, so they rank as
    // Info like success. Plain 128 is an Error, so a test for "128 and above" would be wrong.
    const struct {
        int status;
        Priority want;
    } outcomes[] = {{0, Priority::Info},    {101, Priority::Error}, {105, Priority::Error},
                    {107, Priority::Error}, {100, Priority::Error}, {2, Priority::Error},
                    {128, Priority::Error}, {130, Priority::Info},  {143, Priority::Info}};
    for (const auto& o : outcomes) {
        EXPECT_EQ(app::OutcomePriority(o.status), o.want) << o.status;
    }

    EXPECT_EQ(app::RunTextPriority("Zarnek: 1.44: error: Can't open the COM port!"),
              Priority::Error);
    // This line has no "error:" after its prefix and must still rank as an Error.
    EXPECT_EQ(app::RunTextPriority("zarnek: cannot write the trace file w.log: Disk full"),
              Priority::Error);
    EXPECT_EQ(app::RunTextPriority("Zarnek: 1.44: Downloaded completely!"), Priority::Info);
    EXPECT_EQ(app::RunTextPriority("Zarnek: 1.44: No: retries used up (1 of 1)"), Priority::Info);
    // Only at the start of the line: a file named "error" is no error.
    EXPECT_EQ(app::RunTextPriority("sent Zarnek: 1.44: error: x"), Priority::Info);

    EXPECT_EQ(app::WatchStatePriority(app::WatchState::PortDown), Priority::Warning);
    EXPECT_EQ(app::WatchStatePriority(app::WatchState::FileDown), Priority::Warning);
    EXPECT_EQ(app::WatchStatePriority(app::WatchState::Waiting), Priority::Info);
}

TEST(JournalLines, EveryLineGetsItsPriorityAndNothingElseChanges) {
    // The digit in the angle brackets is the syslog level: 3 error, 4 warning, 6 informational.
    EXPECT_EQ(sys::PrioritizedLines(Priority::Error, "a\nb\n"), "<3>a\n<3>b\n");
    EXPECT_EQ(sys::PrioritizedLines(Priority::Warning, "gone\n"), "<4>gone\n");
    // A last line without its end still starts with its priority; an empty line has one too.
    EXPECT_EQ(sys::PrioritizedLines(Priority::Info, "x\n\ny"), "<6>x\n<6>\n<6>y");
    // Empty text holds no line at all, so it gets no prefix, unlike the empty line between two
    // line ends above.
    EXPECT_EQ(sys::PrioritizedLines(Priority::Info, ""), "");
}

TEST(JournalLines, OnlyTheStreamsOwnDeviceAndInodeName) {
    EXPECT_TRUE(sys::JournalStreamNames("8:12345", 8, 12345));
    // The device here is 2^64 - 1, the largest 64-bit value, which a signed or narrower parse
    // would lose.
    EXPECT_TRUE(sys::JournalStreamNames("18446744073709551615:1", 18446744073709551615ull, 1));
    // Both numbers must be plain decimal and fill the whole value: a missing half, a sign, a
    // space, a third field or a hex spelling of the right device is refused, as is a different
    // number.
    for (const char* value : {"8:12346", "9:12345", "8:", ":12345", "8", "", "8:12345x", "8:-12345",
                              " 8:12345", "8:12345:1", "0x8:12345"}) {
        EXPECT_FALSE(sys::JournalStreamNames(value, 8, 12345)) << value;
    }
}

}  // namespace
}  // namespace zarnek
