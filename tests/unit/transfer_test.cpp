// One transfer attempt over the fakes: frames on the wire, checksums, attempt limits, progress,
// notices, and what happens to files that do not fit the record format.
#include "link/transfer.h"

#include <gtest/gtest.h>

#include <set>

#include "link/lookup_check.h"
#include "settings/settings.h"
#include "tests/support/fakes.h"

namespace zarnek {
namespace {

// The fakes' names (B, Bytes, Ev, world, ...) as a test over them uses them.
using namespace fake;
using namespace std::literals;

constexpr std::int64_t kRecordRejected = -106;
constexpr std::int64_t kTerminalNotReady = -105;

const Bytes kGreeting = B("VORTAN\r");
const Bytes kEnd = B("OVER\r");

class Transfer : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        settings::settingsRecord = settings::SettingsRecord{};
        world.fileOpen = true;
        link::ForgetLookupCheck();
    }
    // The file as the open found it.
    void File(const Bytes& bytes) {
        world.file = bytes;
        world.fileMarked = bytes;
    }
    // A terminal that acknowledges everything except the writes (0-based) in `silent`.
    void SilentOn(std::set<int> silent) {
        world.peer = [silent](const Bytes&, int i) -> std::optional<fake::Reply> {
            if (silent.count(i)) return std::nullopt;
            return fake::Reply{B("ACK\r")};
        };
    }
    // A terminal that never acknowledges a frame equal to `refused`.
    void Refuse(const Bytes& refused) {
        world.peer = [refused](const Bytes& w, int) -> std::optional<fake::Reply> {
            if (w == refused) return fake::Reply{B("NAK\r")};
            return fake::Reply{B("ACK\r")};
        };
    }
};

TEST_F(Transfer, WorkedRecordsGoOutByteExact) {
    // "AB" with CR LF; Z Z Y, whose low checksum byte is CR; an empty line; then 0xFF and 0x00
    // as data.
    File(B("AB\r\nZZY\r\n\r\n\xFF\x00\x01\r\n"sv));
    ASSERT_EQ(link::RunDownload(), 1);
    const std::vector<std::string> expected{"56 4f 52 54 41 4e 0d", "41 42 00 83 0d",
                                            "5a 5a 59 01 0e 0d",    "00 00 0d",
                                            "ff 00 01 01 00 0d",    "4f 56 45 52 0d"};
    std::vector<std::string> written;
    for (const auto& w : fake::Written()) written.push_back(fake::Hex(w));
    EXPECT_EQ(written, expected);
}

TEST(RecordChecksum, HighByteFirstWithCrReplaced) {
    struct Case {
        std::uint32_t sum;
        std::uint8_t high, low;
    };
    for (const auto& c : {Case{0, 0x00, 0x00}, Case{0x83, 0x00, 0x83}, Case{0x10D, 0x01, 0x0E},
                          Case{0xD04, 0x0E, 0x04}, Case{0xD0D, 0x0E, 0x0E}, Case{0xE0E, 0x0E, 0x0E},
                          Case{253 * 255, 0xFC, 0x03}}) {
        const auto cs = link::RecordChecksum(c.sum);
        EXPECT_EQ(cs[0], c.high) << c.sum;
        EXPECT_EQ(cs[1], c.low) << c.sum;
    }
}

TEST_F(Transfer, OneAttemptInOrder) {
    settings::settingsRecord.notifySuccess = 1;
    File(B("AB\r\nC"));  // the last line has no CR
    ASSERT_EQ(link::RunDownload(), 1);
    EXPECT_EQ(fake::Trace({Ev::SetTimeouts, Ev::Write, Ev::ProgressOpen, Ev::ProgressSet,
                           Ev::ProgressClose, Ev::Notice, Ev::FileRead}),
              (std::vector<std::string>{"set-timeouts", "write 56 4f 52 54 41 4e 0d",
                                        "progress-open", "file-read 5", "write 41 42 00 83 0d",
                                        "progress 100", "write 43 00 43 0d", "progress 100",
                                        "write 4f 56 45 52 0d", "progress-close", "notice 1"}));
    const auto t = world.portTimeouts;
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 5u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);
}

TEST_F(Transfer, EmptyFileSendsGreetingAndEndMarkerOnly) {
    File({});
    ASSERT_EQ(link::RunDownload(), 1);
    EXPECT_EQ(fake::Trace(
                  {Ev::Write, Ev::ProgressOpen, Ev::ProgressSet, Ev::FileRead, Ev::ProgressClose}),
              (std::vector<std::string>{"write 56 4f 52 54 41 4e 0d", "progress-open",
                                        "progress 100", "write 4f 56 45 52 0d", "progress-close"}));
    EXPECT_TRUE(fake::Notices().empty());  // notifySuccess 0
}

TEST_F(Transfer, ProgressCountsBytesReadPerBlock) {
    // 300 bytes: blocks of 128, 128 and 44; lines of 9 bytes and a CR LF.
    Bytes file;
    while (file.size() < 300) {
        for (int i = 0; i < 9 && file.size() < 298; ++i) file.push_back('0' + i);
        file.push_back('\r');
        file.push_back('\n');
    }
    ASSERT_EQ(file.size(), 300u);
    File(file);
    ASSERT_EQ(link::RunDownload(), 1);
    EXPECT_EQ(fake::ProgressValues(), (std::vector<std::int64_t>{42, 85, 100, 100}));
}

// The record of a line, as hex: its bytes, the two checksum bytes, CR.
std::string Rec(const std::string& data) {
    std::uint32_t sum = 0;
    for (const unsigned char c : data) sum += c;
    const auto cs = link::RecordChecksum(sum);
    Bytes frame = B(data);
    frame.insert(frame.end(), {cs[0], cs[1], 0x0D});
    return fake::Hex(frame);
}

TEST_F(Transfer, LineEndings) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> records;
    };
    const std::string a127(127, 'a');
    const Case cases[] = {
        // What CR LF and CR files have always sent.
        {"CrLfAtTheEndAddsNoRecord", "A\r\n", {"41 00 41 0d"}},
        {"CrAlone", "A\rB\r", {"41 00 41 0d", "42 00 42 0d"}},
        {"EmptyLineInTheMiddle", "A\r\n\r\nB\r\n", {"41 00 41 0d", "00 00 0d", "42 00 42 0d"}},
        {"LeadingCrIsAnEmptyLine", "\rA", {"00 00 0d", "41 00 41 0d"}},
        {"CrCrLfIsAnEmptyLine", "A\r\r\nB", {"41 00 41 0d", "00 00 0d", "42 00 42 0d"}},
        // The block ends between CR and LF: still one line end.
        {"CrLfSplitAcrossBlocks", a127 + "\r\nB\r\n", {Rec(a127), "42 00 42 0d"}},
        // An LF that follows no CR ends a line as CR LF does.
        {"LfAloneEndsALine", "A\nB\nC", {"41 00 41 0d", "42 00 42 0d", "43 00 43 0d"}},
        {"LfAtTheEndAddsNoRecord", "A\nB\n", {"41 00 41 0d", "42 00 42 0d"}},
        {"LeadingLfIsAnEmptyLine", "\nA", {"00 00 0d", "41 00 41 0d"}},
        {"LfLfIsAnEmptyLine", "A\n\nB", {"41 00 41 0d", "00 00 0d", "42 00 42 0d"}},
        {"LfCrIsTwoLineEnds", "A\n\rB", {"41 00 41 0d", "00 00 0d", "42 00 42 0d"}},
        {"LfSplitFromTheLineAcrossBlocks", a127 + "\nB", {Rec(a127), "42 00 42 0d"}},
        {"MixedLineEnds",
         "A\r\nB\nC\rD",
         {"41 00 41 0d", "42 00 42 0d", "43 00 43 0d", "44 00 44 0d"}},
    };
    for (const auto& c : cases) {
        SetUp();
        File(B(c.file));
        ASSERT_EQ(link::RunDownload(), 1) << c.name;
        auto w = fake::Written();
        std::vector<std::string> records;
        for (std::size_t i = 1; i + 1 < w.size(); ++i) records.push_back(fake::Hex(w[i]));
        EXPECT_EQ(records, c.records) << c.name;
    }
}

TEST_F(Transfer, GreetingLimits) {
    File(B("A\r"));
    SilentOn({0, 1});  // acknowledged at the third try
    EXPECT_EQ(link::RunDownload(), 1);
    EXPECT_TRUE(fake::Notices().empty());

    SetUp();
    File(B("A\r"));
    world.peer = nullptr;
    const std::uint32_t start = world.now;
    EXPECT_EQ(link::RunDownload(), 0);
    EXPECT_EQ(fake::Written(), (std::vector<Bytes>(3, kGreeting)));
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kTerminalNotReady}));
    EXPECT_TRUE(fake::Events(Ev::ProgressOpen).empty());
    EXPECT_TRUE(fake::Events(Ev::FileRead).empty());
    EXPECT_NEAR(world.now - start, 9003, 3);  // three full reply limits: about 9 s
}

TEST_F(Transfer, RecordAcknowledgedAtItsEleventhSend) {
    File(B("A\rB\r"));
    SilentOn({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // writes 1..10 are the first ten sends of "A"
    EXPECT_EQ(link::RunDownload(), 1);
    const auto w = fake::Written();
    ASSERT_EQ(w.size(), 1u + 11 + 1 + 1);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(fake::Hex(w[i]), "41 00 41 0d");
    EXPECT_EQ(fake::Hex(w[12]), "42 00 42 0d");
    EXPECT_TRUE(fake::Notices().empty());
}

TEST_F(Transfer, RecordNeverAcknowledgedEndsTheAttempt) {
    File(B("A\r\nB\r\nC\r\n"));
    Refuse(B("B\x00\x42\r"sv));
    EXPECT_EQ(link::RunDownload(), 0);
    const auto w = fake::Written();
    ASSERT_EQ(w.size(), 1u + 1 + 11);
    for (std::size_t i = 2; i < w.size(); ++i) EXPECT_EQ(fake::Hex(w[i]), "42 00 42 0d");
    EXPECT_EQ(fake::Trace({Ev::Notice, Ev::FileRewind, Ev::ProgressClose}),
              (std::vector<std::string>{"notice -106", "file-rewind", "progress-close"}));
    EXPECT_EQ(world.filePos, 0u);
}

TEST_F(Transfer, EndMarkerNeverAcknowledged) {
    settings::settingsRecord.notifySuccess = 1;
    File(B("A\r"));
    Refuse(kEnd);
    EXPECT_EQ(link::RunDownload(), 0);
    const auto w = fake::Written();
    ASSERT_EQ(w.size(), 1u + 1 + 11);
    for (std::size_t i = 2; i < w.size(); ++i) EXPECT_EQ(w[i], kEnd);
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
    EXPECT_EQ(fake::Trace({Ev::Notice, Ev::ProgressClose}).back(), "progress-close");
}

TEST_F(Transfer, RepliesThatAreNoAcknowledgement) {
    struct Case {
        std::string reply;
        bool accepted;
    };
    const Case cases[] = {{"ACK\r", true},
                          {"ACK", true},  // once 3000 ms have run out
                          {"ack\r", false},
                          {"AXK\r", false},
                          {"ACK\r\n", false},
                          {"ACKX\r", false},
                          {"NAK\r", false},
                          {"", false},
                          {std::string("ACK\0X\r", 6), true}};
    for (const auto& c : cases) {
        SetUp();
        File(B("A\r"));
        // The first reply to the record is the case's; the resend, if any, is acknowledged.
        world.peer = [&c](const Bytes&, int i) -> std::optional<fake::Reply> {
            if (i == 1) return fake::Reply{B(c.reply)};
            return fake::Reply{B("ACK\r")};
        };
        EXPECT_EQ(link::RunDownload(), 1);
        EXPECT_EQ(fake::Written().size(), c.accepted ? 3u : 4u) << fake::Hex(B(c.reply));
    }
}

TEST_F(Transfer, DoubledAckDoesNotAcknowledgeTheNextRecord) {
    // The terminal acknowledges the first record twice; the collection stops at the read that
    // ends with the first CR, so the spare "ACK\r" is already waiting when the second record,
    // which the terminal never answers, goes out. It must not count for that record.
    File(B("A\rB\r"));
    world.peer = [](const Bytes& w, int) -> std::optional<fake::Reply> {
        if (w == B("A\x00\x41\r"sv)) {
            fake::Arrive(B("A"), 1);
            fake::Arrive(B("CK\rACK\r"), 2);
            return std::nullopt;
        }
        if (w == B("B\x00\x42\r"sv)) return std::nullopt;
        return fake::Reply{B("ACK\r")};
    };
    EXPECT_EQ(link::RunDownload(), 0);
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
    EXPECT_EQ(fake::Written().size(), 1u + 1 + 11);
}

TEST_F(Transfer, CompletedNoticeAfterTheProgressDisplayOnlyWhenAsked) {
    for (int notify : {0, 1}) {
        SetUp();
        settings::settingsRecord.notifySuccess = notify;
        File(B("A\r"));
        ASSERT_EQ(link::RunDownload(), 1);
        if (notify == 1) {
            EXPECT_EQ(fake::Trace({Ev::ProgressClose, Ev::Notice}),
                      (std::vector<std::string>{"progress-close", "notice 1"}));
        } else {
            EXPECT_TRUE(fake::Notices().empty());
        }
    }
}

TEST_F(Transfer, LongestLineFitsTheBufferOneMoreFailsBeforeItGoesOut) {
    const Bytes longest(253, 'x');
    Bytes file = B("A\r");
    file.insert(file.end(), longest.begin(), longest.end());
    file.push_back('\r');
    File(file);
    ASSERT_EQ(link::RunDownload(), 1);
    ASSERT_EQ(fake::Written().size(), 4u);
    EXPECT_EQ(fake::Written()[2].size(), 256u);

    SetUp();
    file = B("A\r");
    file.insert(file.end(), 254, 'y');
    file.insert(file.end(), {'\r', 'B', '\r'});
    File(file);
    EXPECT_EQ(link::RunDownload(), 0);
    const auto w = fake::Written();
    ASSERT_EQ(w.size(), 2u) << "nothing of the long line, nor after it, goes out";
    EXPECT_EQ(fake::Hex(w[1]), "41 00 41 0d");
    EXPECT_EQ(fake::Trace({Ev::Notice, Ev::FileRewind, Ev::ProgressClose}),
              (std::vector<std::string>{"notice -106", "file-rewind", "progress-close"}));
    EXPECT_EQ(world.filePos, 0u);
}

TEST_F(Transfer, FileShorterThanItsSizeFailsTheAttempt) {
    File(B("A\rB\r"));
    world.sizeOverride = 300;  // shortened after the size was taken, or a read error
    EXPECT_EQ(link::RunDownload(), 0);
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
    for (const auto& w : fake::Written()) EXPECT_NE(w, kEnd);
    EXPECT_EQ(world.filePos, 0u);
}

TEST_F(Transfer, SizeThatCannotBeTakenFailsTheAttempt) {
    File(B("A\r"));
    world.sizeOverride = -1;
    EXPECT_EQ(link::RunDownload(), 0);
    EXPECT_EQ(fake::Written(), (std::vector<Bytes>{kGreeting}));
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
}

TEST_F(Transfer, FileOfTwoGibibytesIsNoEmptyFile) {
    // Only the first lines are real; the terminal stops answering at the third record, which
    // ends the attempt long before the end.
    Bytes file;
    for (int i = 0; i < 20; ++i)
        file.insert(file.end(), {'L', static_cast<std::uint8_t>('a' + i), '\r', '\n'});
    File(file);
    world.sizeOverride = std::int64_t{1} << 31;
    Refuse(B("Lc\x00\xAF\r"sv));
    EXPECT_EQ(link::RunDownload(), 0);
    const auto w = fake::Written();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(fake::Hex(w[1]), "4c 61 00 ad 0d");
    EXPECT_NE(w[1], kEnd);
    EXPECT_TRUE(fake::ProgressValues().empty()) << "no block has been handled whole";
}

TEST_F(Transfer, ReadsStopAtTheSizeTakenAtTheStart) {
    // The size query reports less than the file holds, as when a line is appended between the
    // size and the reads: no read asks for a byte past that size, so no part of the new line is
    // sent as a record of its own.
    struct Case {
        std::int64_t size;
        std::vector<std::int64_t> reads;
        std::size_t records;
    };
    Bytes file;
    for (int i = 0; i < 40; ++i)
        file.insert(file.end(), {'L', static_cast<std::uint8_t>('0' + i), '\r', '\n'});
    for (const auto& c : {Case{4, {4}, 1}, Case{136, {128, 8}, 34}, Case{160, {128, 32}, 40}}) {
        SetUp();
        File(file);
        world.sizeOverride = c.size;
        ASSERT_EQ(link::RunDownload(), 1) << c.size;
        std::vector<std::int64_t> reads;
        for (const auto& e : fake::Events(Ev::FileRead)) reads.push_back(e.value);
        EXPECT_EQ(reads, c.reads) << c.size;
        const auto w = fake::Written();
        ASSERT_EQ(w.size(), 1 + c.records + 1) << c.size;
        EXPECT_EQ(w[c.records],
                  fake::B(std::string{'L', static_cast<char>('0' + c.records - 1), 0x00,
                                      static_cast<char>('L' + '0' + c.records - 1), '\r'}))
            << c.size;
        EXPECT_EQ(fake::ProgressValues().back(), 100) << c.size;
    }
}

TEST_F(Transfer, FileChangedDuringTheAttemptFailsItBeforeTheEndMarker) {
    // Each way a file can change behind the program's back, and when: the attempt ends on the
    // rejected-record path with the file rewound, the end marker never goes out, and the next
    // attempt sends the new file whole.
    const Bytes oldFile = B("A1\r\nB2\r\nC3\r\n");
    const Bytes newFile = B("X9\r\nY8\r\nZ7\r\n");  // rewritten in place: same size
    struct Case {
        const char* name;
        Bytes file;
        // Called as the size is taken (write -1) and at each write (0-based; 0 is the greeting).
        std::function<void(fake::World&, int write)> change;
        std::size_t sentBeforeFailure;  // frames written in all
    };
    const Case cases[] = {
        {"RewrittenBeforeTheRecordsStart", oldFile,
         [&](fake::World& w, int i) {
             if (i == -1) w.file = newFile;
         },
         4},
        {"GrownWhileTheFirstRecordIsOut", oldFile,
         [](fake::World& w, int i) {
             if (i == 1) w.file.insert(w.file.end(), {'D', '\r', '\n'});
         },
         4},
        {"ReplacedBehindItsNameDuringTheLastRecord", oldFile,
         [](fake::World& w, int i) {
             if (i == 3) w.fileReplaced = true;
         },
         4},
        {"RewrittenDuringTheLastLineWithoutCr", B("A1\r\nB2"),
         [&](fake::World& w, int i) {
             if (i == 2) w.file = B("Q1\r\nR2");
         },
         3},
        {"EmptyFileWrittenTo",
         {},
         [](fake::World& w, int i) {
             if (i == -1) w.file = B("N\r\n");
         },
         1},
        {"StateThatCannotBeTaken", oldFile,
         [](fake::World& w, int i) {
             if (i == 2) w.checkFails = true;
         },
         4},
    };
    for (const auto& c : cases) {
        SetUp();
        File(c.file);
        world.afterSizeTaken = [&c](fake::World& w) { c.change(w, -1); };
        world.peer = [&c](const Bytes&, int i) -> std::optional<fake::Reply> {
            c.change(world, i);
            return fake::Reply{B("ACK\r")};
        };
        EXPECT_EQ(link::RunDownload(), 0) << c.name;
        const auto w = fake::Written();
        EXPECT_EQ(w.size(), c.sentBeforeFailure) << c.name;
        for (const auto& frame : w) EXPECT_NE(frame, kEnd) << c.name;
        EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected})) << c.name;
        EXPECT_EQ(link::attemptFailure, link::NoticeKind::RecordRejected) << c.name;
        EXPECT_EQ(world.filePos, 0u) << c.name;
        EXPECT_EQ(fake::Trace({Ev::FileCheck, Ev::FileRewind}).back(), "file-rewind") << c.name;

        // The retry, on the file opened again: as it now is, every line of it, then the end
        // marker.
        const Bytes now = world.file;
        world.fileMarked = now;
        world.log.clear();
        world.checkFails = false;
        world.fileReplaced = false;
        world.afterSizeTaken = nullptr;
        world.peer = fake::AlwaysAck();
        EXPECT_EQ(link::RunDownload(), 1) << c.name;
        const auto again = fake::Written();
        std::size_t lines = 0;
        bool open = false;
        for (const auto b : now) {
            if (b == '\r')
                ++lines, open = false;
            else if (b != '\n')
                open = true;
        }
        lines += open ? 1 : 0;
        EXPECT_EQ(again.size(), 1 + lines + 1) << c.name;
        EXPECT_EQ(again.back(), kEnd) << c.name;
    }
}

TEST_F(Transfer, FileIsLookedAtOnceASecondWhileReadAndBeforeTheEndMarker) {
    // A short transfer: one look, right before the end marker.
    File(B("AB\r\nC"));
    ASSERT_EQ(link::RunDownload(), 1);
    EXPECT_EQ(fake::Trace({Ev::FileRead, Ev::FileCheck, Ev::Write}),
              (std::vector<std::string>{"write 56 4f 52 54 41 4e 0d", "file-read 5",
                                        "write 41 42 00 83 0d", "write 43 00 43 0d", "file-check 0",
                                        "write 4f 56 45 52 0d"}));

    // A slow terminal (200 ms a reply) and 40 lines in four blocks: a block read at least a
    // second after the last look is looked at before its lines go out.
    SetUp();
    Bytes file;
    for (int i = 0; i < 40; ++i) {
        const Bytes line = B("line" + std::to_string(100 + i) + "\r\n");
        file.insert(file.end(), line.begin(), line.end());
    }
    File(file);
    world.peer = [](const Bytes&, int) { return std::optional<fake::Reply>{{B("ACK\r"), 200}}; };
    ASSERT_EQ(link::RunDownload(), 1);
    std::vector<std::uint32_t> looks;
    for (const auto& e : fake::Events(Ev::FileCheck)) looks.push_back(e.time);
    ASSERT_GE(looks.size(), 3u) << "a look while reading, and the last one";
    const std::uint32_t start = fake::Events(Ev::FileSize).front().time;
    EXPECT_GE(looks[0] - start, 1000u);
    for (std::size_t i = 1; i + 1 < looks.size(); ++i) EXPECT_GE(looks[i] - looks[i - 1], 1000u);

    // The same file rewritten while its first record is out: the look at the next block ends
    // the attempt there, before the rest of the old lines go out.
    SetUp();
    File(file);
    world.peer = [](const Bytes&, int i) {
        if (i == 1) world.file[0] = 'X';
        return std::optional<fake::Reply>{{B("ACK\r"), 200}};
    };
    EXPECT_EQ(link::RunDownload(), 0);
    const auto w = fake::Written();
    EXPECT_LT(w.size(), 1u + 20) << "the change was seen only at the end";
    EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
}

TEST_F(Transfer, DeviceGoneEndsTheAttemptAtOnceWithTheNoticeOfItsFrame) {
    // The write of the greeting, or of the second record, finds the device gone: no further
    // frame is tried, and the attempt ends without waiting out any reply limit.
    struct Case {
        int goneAt;
        std::int64_t notice;
        std::size_t writes;
    };
    for (const auto& c : {Case{0, kTerminalNotReady, 1}, Case{2, kRecordRejected, 3}}) {
        SetUp();
        File(B("A\rB\rC\r"));
        world.goneAtWrite = c.goneAt;
        const std::uint32_t start = world.now;
        EXPECT_EQ(link::RunDownload(), 0);
        EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{c.notice}));
        EXPECT_EQ(fake::Written().size(), c.writes);
        EXPECT_LT(world.now - start, 1000u);
        EXPECT_TRUE(fake::Events(Ev::Wait).size() <= c.writes);
    }
}

TEST_F(Transfer, CheckReadsTheWholeFileWithTheSendsLineRules) {
    using R = link::LookupCheckResult;
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::int64_t> size;  // what the size query reports instead
        R result;
        std::int64_t records, longLine, longLength;
    };
    auto line = [](std::size_t n, const char* end) {
        Bytes b(n, 'x');
        const Bytes e = B(end);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const Case cases[] = {
        {"Empty", {}, {}, R::Ok, 0, 0, 0},
        {"CrLfAndALastLineWithoutEnd", B("A\r\nB\r\n\r\nC"), {}, R::Ok, 4, 0, 0},
        {"LfOnly", B("111;Apple\n222;Pear\n333;Plum\n"), {}, R::Ok, 3, 0, 0},
        {"LongestLineFits", cat({line(1, "\r\n"), line(253, "\r\n")}), {}, R::Ok, 2, 0, 0},
        // The long line is named by its number and its whole length, wherever it ends.
        {"OneByteTooMany",
         cat({line(1, "\r\n"), line(254, "\r\n"), line(2, "\n")}),
         {},
         R::LineTooLong,
         0,
         2,
         254},
        {"LongLineOverBlocks",
         cat({line(3, "\n"), line(3, "\n"), line(300, "\n")}),
         {},
         R::LineTooLong,
         0,
         3,
         300},
        {"LongLastLineWithoutEnd",
         cat({line(1, "\r"), line(400, "")}),
         {},
         R::LineTooLong,
         0,
         2,
         400},
        // Bytes past the size that the open found (a file under /proc reads size 0), or fewer
        // than it: not the file that was opened.
        {"BytesPastItsSize", B("Name:\tx\nState:\tR\n"), 0, R::Changed, 0, 0, 0},
        {"FewerBytesThanItsSize", B("A\r\n"), 10, R::Changed, 0, 0, 0},
        {"SizeThatCannotBeTaken", B("A\r\n"), -1, R::Changed, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        File(c.file);
        world.sizeOverride = c.size;
        const link::LookupCheck check = link::CheckOpenLookupFile();
        EXPECT_EQ(check.result, c.result) << c.name;
        if (c.result == R::Ok) {
            EXPECT_EQ(check.records, c.records) << c.name;
            EXPECT_EQ(check.size, static_cast<std::int64_t>(c.file.size())) << c.name;
            EXPECT_TRUE(link::lookupCheck.has_value()) << c.name;
        } else {
            EXPECT_FALSE(link::lookupCheck.has_value()) << c.name;
        }
        if (c.result == R::LineTooLong) {
            EXPECT_EQ(check.longLine, c.longLine) << c.name;
            EXPECT_EQ(check.longLength, c.longLength) << c.name;
        }
        EXPECT_TRUE(world.fileOpen) << c.name;
        EXPECT_EQ(world.filePos, 0u) << c.name << ": the send reads from the start";
        EXPECT_TRUE(fake::Written().empty()) << c.name;
    }
}

TEST_F(Transfer, CheckByNameOpensAsARunDoesAndClosesAgain) {
    world.fileOpen = false;
    File(B("A\r\nB\r\n"));
    const link::LookupCheck check = link::CheckLookupFile("items.txt");
    EXPECT_EQ(check.result, link::LookupCheckResult::Ok);
    EXPECT_EQ(check.records, 2);
    EXPECT_FALSE(world.fileOpen);
    EXPECT_FALSE(link::lookupCheck.has_value()) << "no open file for the send to compare with";
    EXPECT_EQ(fake::Trace({Ev::FileOpen, Ev::FileClose}),
              (std::vector<std::string>{"file-open", "file-close"}));

    world.fileExists = false;
    EXPECT_EQ(link::CheckLookupFile("items.txt").result, link::LookupCheckResult::OpenFailed);
    // Written to between the open and the end of the check.
    world.fileExists = true;
    world.afterSizeTaken = [](fake::World& w) { w.file.push_back('C'); };
    EXPECT_EQ(link::CheckLookupFile("items.txt").result, link::LookupCheckResult::Changed);
    EXPECT_FALSE(world.fileOpen);
}

TEST_F(Transfer, SendFailsWhenItsBytesAreNotTheBytesChecked) {
    // A writer through a shared memory mapping moves neither the size nor the times: the stamp
    // look finds nothing, and only the bytes tell. The first page is changed after it was sent,
    // the last one before.
    Bytes checked = B("A1\r\n");
    for (int i = 0; i < 40; ++i) checked.insert(checked.end(), {'B', 'B', '\r', '\n'});
    const std::size_t last = checked.size();
    checked.insert(checked.end(), {'C', '3', '\r', '\n'});
    for (const bool change : {false, true}) {
        SetUp();
        File(checked);
        ASSERT_EQ(link::CheckOpenLookupFile().result, link::LookupCheckResult::Ok);
        world.peer = [change, last](const Bytes&, int i) -> std::optional<fake::Reply> {
            if (change && i == 1) {
                world.file[0] = 'X';
                world.file[last] = 'Z';
                world.fileMarked = world.file;
            }
            return fake::Reply{B("ACK\r")};
        };
        EXPECT_EQ(link::RunDownload(), change ? 0 : 1) << change;
        const auto w = fake::Written();
        EXPECT_EQ(w.back() == kEnd, !change) << change;
        if (change) {
            EXPECT_EQ(w.size(), 1u + 42) << "every record went out, the end marker did not";
            EXPECT_EQ(fake::Hex(w.back()), "5a 33 00 8d 0d") << "the new last line";
            EXPECT_EQ(fake::Notices(), (std::vector<std::int64_t>{kRecordRejected}));
            EXPECT_EQ(world.filePos, 0u);
        }
    }
}

}  // namespace
}  // namespace zarnek
