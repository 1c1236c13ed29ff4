// The wire trace: the line of each event, the largest lines, the file across buffer refills and
// a fatal signal, and the real POSIX link writing its events on a pty.
#include "link/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/single/stop_posix.h"
#include "link/output.h"
#include "link/serial_link.h"
#include "sys/same_file.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;
namespace fmt = link::trace::format;
using Bytes = std::vector<std::uint8_t>;

// The formatters return a length and nothing here relies on a terminating NUL, so the string is
// built from that count. A plain function pointer takes captureless lambdas only, which is why the
// cases below draw on namespace-scope data such as kAck.
std::string Line(std::size_t (*write)(char*)) {
    std::array<char, fmt::kMaxLine> out{};
    const std::size_t n = write(out.data());
    return std::string(out.data(), n);
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
// std::getline drops the newline and also accepts a last line that has none.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The event name of a trace line: the word after the time.
std::string EventOf(const std::string& line) {
    // Extraction with >> skips leading blanks, which matters because short times are padded: "
    // 0.000 purge" gives "0.000" and then "purge". A line with fewer than two words gives an empty
    // name.
    std::istringstream words(line);
    std::string time;
    std::string event;
    words >> time >> event;
    return event;
}

// What a cradle pass leaves, and a line with every other setting turned.
link::LineSettings CradleLine() {
    // The fields left at zero by the braces are part of the case: Parity 0 must print as
    // parity=none and StopBits 0 as stop=1.
    link::LineSettings s{};
    s.BaudRate = 9600;
    s.ByteSize = 8;
    s.fDtrControl = link::kDtrControlEnable;
    s.fRtsControl = link::kRtsControlEnable;
    return s;
}

// StopBits is a code, not a count in general: 2 prints as stop=2, while 0 in CradleLine prints as
// stop=1. DTR and RTS stay zero here and print as off, and fInX alone is enough for xon-xoff=on.
link::LineSettings OddLine() {
    link::LineSettings s{};
    s.BaudRate = 57600;
    s.ByteSize = 7;
    s.Parity = 1;
    s.StopBits = 2;
    s.fOutxCtsFlow = 1;
    s.fInX = 1;
    return s;
}

const Bytes kAck{'A', 'C', 'K', '\r'};
// Covers the ways a byte can appear in text="...": short escapes for quote, backslash, newline and
// tab, \x escapes for 0x00, 0x7F and 0xFF, and the two ends of printable ASCII, space and ~, left
// as they are.
const Bytes kOdd{0x00, '"', '\\', '\n', '\t', 0x7F, 0xFF, ' ', '~'};

TEST(TraceFormat, EachEventHasItsDocumentedLine) {
    // Times go in as nanoseconds and come out as milliseconds with three decimals, cut and not
    // rounded: 1'234'567 prints as 1.234, and 999 as 0.000. The number is right-aligned in ten
    // columns, which 123456.789 fills exactly.
    const struct {
        std::size_t (*write)(char*);
        std::string want;
    } cases[] = {
        {[](char* o) {
             // The last argument is the reason for a failure. Left empty, it means the port opened
             // and gives ok=yes; the next case passes a reason and gets ok=no with why= after it.
             return fmt::PortOpened(o, 21'000'000, 3, "/home/u/.config/zarnek/com3", {});
         },
         "    21.000 open port=3 path=\"/home/u/.config/zarnek/com3\" ok=yes\n"},
        {[](char* o) { return fmt::PortOpened(o, 999, 255, "/dev/ttyS254", "No such file"); },
         "     0.000 open port=255 path=\"/dev/ttyS254\" ok=no why=\"No such file\"\n"},
        {[](char* o) { return fmt::Applied(o, 1'234'567, CradleLine(), false, true); },
         "     1.234 apply rate=9600 data=8 parity=none stop=1 dtr=on rts=on cts-flow=off "
         "xon-xoff=off modem-lines=no ok=yes\n"},
        {[](char* o) { return fmt::Applied(o, 0, OddLine(), true, false); },
         "     0.000 apply rate=57600 data=7 parity=odd stop=2 dtr=off rts=off cts-flow=on "
         "xon-xoff=on modem-lines=yes ok=no\n"},
        {[](char* o) { return fmt::TimeoutsSet(o, 5'000'000, link::kTransferTimeouts); },
         "     5.000 timeouts interval=max read-mult=0 read-const=0 write-mult=5 "
         "write-const=50\n"},
        {[](char* o) {
             // Five different values, so that two fields printed in each other's place would show.
             // The case above has the interval that prints as the word max.
             return fmt::TimeoutsSet(o, 0, link::LinkTimeouts{20, 1, 2, 3, 4});
         },
         "     0.000 timeouts interval=20 read-mult=1 read-const=2 write-mult=3 write-const=4\n"},
        {[](char* o) {
             // Both directions share one formatter, and the flag before the data chooses between
             // them. A tx line ends with the result and the duration (88'000 ns is took=0.088);
             // the rx case below passes true and 5 as well, yet its line ends after the text.
             return fmt::Bytes(o, 3'001'250'000, true, kAck.data(), kAck.size(), true, 88'000);
         },
         "  3001.250 tx len=4 hex=41 43 4b 0d text=\"ACK\\r\" ok=yes took=0.088\n"},
        {[](char* o) { return fmt::Bytes(o, 7, false, kOdd.data(), kOdd.size(), true, 5); },
         "     0.000 rx len=9 hex=00 22 5c 0a 09 7f ff 20 7e "
         "text=\"\\x00\\\"\\\\\\n\\t\\x7f\\xff ~\"\n"},
        {[](char* o) { return fmt::Bytes(o, 0, true, kAck.data(), 0, false, 51'000'000); },
         "     0.000 tx len=0 hex= text=\"\" ok=no took=51.000\n"},
        {[](char* o) { return fmt::Word(o, 123'456'789'012, "purge", {}, {}); },
         "123456.789 purge\n"},
        {[](char* o) { return fmt::Word(o, 0, "gone", "why", "EIO"); },
         "     0.000 gone why=EIO\n"},
        {[](char* o) {
             // The line break inside the message must come out as the two characters \n. A real
             // one would split the event over two lines and upset any reader that takes one line
             // per event.
             return fmt::Notice(o, 2'000'000, -107, "question",
                                "Failed to download!\nWould you like to retry?");
         },
         "     2.000 notice kind=-107 style=question "
         "text=\"Failed to download!\\nWould you like to retry?\"\n"},
        {[](char* o) { return fmt::Notice(o, 0, 1, "information", "Downloaded completely!"); },
         "     0.000 notice kind=1 style=information text=\"Downloaded completely!\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Line(c.write), c.want);
}

TEST(TraceFormat, TheLongestLinesFitAndALongerBlockIsMarked) {
    // Every byte needs the longest escape; the record buffer's 256 bytes are the largest frame.
    const Bytes frame(256, 0xFF);
    // One char more than a formatter may use. The extra last element holds 'x', and a write one
    // past kMaxLine would overwrite it.
    std::array<char, fmt::kMaxLine + 1> out{};
    out.back() = 'x';
    // All bits set gives the widest possible time and duration. Each 0xFF takes four characters in
    // the text, so the text alone is 256 * 4 = 1024 characters, besides the hex column.
    std::size_t n = fmt::Bytes(out.data(), ~0ull, true, frame.data(), frame.size(), false, ~0ull);
    EXPECT_LE(n, fmt::kMaxLine);
    EXPECT_EQ(out.back(), 'x');
    const std::string line(out.data(), n);
    EXPECT_NE(line.find("len=256 hex=ff"), std::string::npos) << line;
    // A frame of exactly 256 bytes is still printed whole; the mark for a cut belongs to longer
    // blocks.
    EXPECT_EQ(line.find("..."), std::string::npos);
    EXPECT_EQ(line.back(), '\n');

    const Bytes block(300, 0x41);
    // For 300 bytes, len= still gives the true size, while the text stops after 256 characters and
    // " ... " stands where the hex of the other 44 would follow.
    n = fmt::Bytes(out.data(), 0, false, block.data(), block.size(), true, 0);
    const std::string cut(out.data(), n);
    EXPECT_NE(cut.find("len=300 hex="), std::string::npos);
    EXPECT_NE(cut.find(" ... text=\"" + std::string(256, 'A') + "\"\n"), std::string::npos);

    // Far longer than a line can be, and made of control characters, which take more room once
    // escaped. Strings from outside must be cut to fit, with the limit applied to the escaped form
    // and not to the 5000 input characters.
    const std::string path(5000, '\x01');
    n = fmt::PortOpened(out.data(), ~0ull, 255, path, path);
    EXPECT_LE(n, fmt::kMaxLine);
    n = fmt::Notice(out.data(), ~0ull, -107, "question", path);
    EXPECT_LE(n, fmt::kMaxLine);
    n = fmt::Word(out.data(), ~0ull, "gone", "why", path);
    EXPECT_LE(n, fmt::kMaxLine);
}

class TraceFile : public ::testing::Test {
  protected:
    // The trace is global state, so it is stopped here even when an ASSERT has left the test
    // early. TearDown runs before the members are destroyed, so the file is closed while its
    // directory still exists.
    void TearDown() override { link::trace::Stop(); }
    fake::ScratchDir root_{"trace"};
    // Must stay below root_: members are initialized in declaration order, and this initializer
    // uses root_.
    fs::path path_ = root_ / "trace.log";
};

TEST_F(TraceFile, EveryEventArrivesInOrderAcrossBufferRefills) {
    { std::ofstream(path_) << "an older trace\n"; }
    // Start has to empty an existing file. If the older line survived, the count below would be
    // 601 and the first line would not be a tx event.
    ASSERT_TRUE(link::trace::Start(path_.c_str()));
    EXPECT_TRUE(link::trace::on);
    // Far more than the buffer holds, in lines of every size.
    constexpr int kEvents = 600;
    // Sizes run from 0 to 256 and start again, so the 600 events hold two full rounds and then
    // sizes 0 to 85. Empty and largest frames therefore meet the end of the buffer at varying
    // places.
    for (int i = 0; i < kEvents; ++i) {
        const Bytes frame(static_cast<std::size_t>(i % 257), static_cast<std::uint8_t>(i));
        link::trace::Sent(frame.data(), frame.size(), true, link::trace::Now());
    }
    link::trace::Stop();
    EXPECT_FALSE(link::trace::on);
    link::trace::Stop();  // a second Stop, as at exit, does nothing

    const auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEvents));
    double last = -1;
    for (int i = 0; i < kEvents; ++i) {
        // The " hex=" after the number makes the match exact: without it, len=2 would also be
        // found in a line with len=25.
        const std::string want = " tx len=" + std::to_string(i % 257) + " hex=";
        ASSERT_NE(lines[static_cast<std::size_t>(i)].find(want), std::string::npos) << i;
        ASSERT_NE(lines[static_cast<std::size_t>(i)].find(" ok=yes took="), std::string::npos);
        // std::stod skips the padding and stops at the blank after the time. Equal times are
        // allowed, since two events can fall in the same printed microsecond; starting from -1
        // lets a first time of 0.000 pass.
        const double t = std::stod(lines[static_cast<std::size_t>(i)]);
        EXPECT_GE(t, last);
        last = t;
    }
}

TEST_F(TraceFile, AFileThatCannotBeWrittenLeavesTheTraceOff) {
    // Two different failures: here the parent directory is missing, below the path is itself a
    // directory. Either way the flag must stay false, because it tells the rest of the program
    // whether to trace.
    EXPECT_FALSE(link::trace::Start((root_ / "no" / "such" / "dir").c_str()));
    EXPECT_FALSE(link::trace::on);
    EXPECT_FALSE(link::trace::Start(root_.c_str()));
    EXPECT_FALSE(link::trace::on);
}

// Two events stay in the buffer; then the signal that ends the program.
[[noreturn]] void TraceThenDie(const fs::path& path, int sig) {
    // The handlers are installed before the signal is raised, since the default action would kill
    // the process with nothing written and no exit code of its own.
    app::InstallStopHandlers(nullptr);
    link::trace::Start(path.c_str());
    const Bytes greeting{'V', 'O', 'R', 'T', 'A', 'N', '\r'};
    link::trace::Sent(greeting.data(), greeting.size(), true, link::trace::Now());
    link::trace::Purged();
    std::raise(sig);
    // Reached only if the handler returns. Status 0 then fails the check for 128 + sig, and _Exit
    // runs no exit handlers that could write the buffer and hide the fault.
    std::_Exit(0);
}

TEST_F(TraceFile, WhatIsBufferedIsWrittenBeforeASignalEndsTheProgram) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path path = root_ / ("signal" + std::to_string(sig));
        // The statement runs in a child process, so the trace and the handlers never touch the
        // parent, which only reads the file afterwards. For SIGTERM, 15 on Linux, the expected
        // status is 143.
        EXPECT_EXIT(TraceThenDie(path, sig), ::testing::ExitedWithCode(128 + sig), "");
        const auto lines = ReadLines(path);
        // Three lines: the two buffered events and the stop line that the handler adds after them.
        // A separate file per signal keeps the counts apart.
        ASSERT_EQ(lines.size(), 3u) << sig;
        EXPECT_NE(lines[0].find("tx len=7 hex=56 4f 52 54 41 4e 0d text=\"VORTAN\\r\""),
                  std::string::npos);
        EXPECT_EQ(EventOf(lines[1]), "purge");
        EXPECT_TRUE(lines[2].ends_with("stop signal=" + std::to_string(sig))) << lines[2];
    }
}

TEST_F(TraceFile, BytesOnTheWireAndNoticesAreInTheFileBeforeTheWaitThatFollows) {
    // A run that is killed during the wait (SIGKILL, taskkill /F) runs no handler: what the file
    // holds then is all the trace there is.
    ASSERT_TRUE(link::trace::Start(path_.c_str()));
    // A purge is followed by no wait, so this test does not demand that it reach the file by
    // itself. It must be there, and first, once the tx event after it has been written out.
    link::trace::Purged();
    const Bytes greeting{'V', 'O', 'R', 'T', 'A', 'N', '\r'};
    link::trace::Sent(greeting.data(), greeting.size(), true, link::trace::Now());
    // The file is read while the trace is still running. Calling Stop first would write out the
    // buffer and prove nothing.
    auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EventOf(lines[0]), "purge");
    EXPECT_EQ(EventOf(lines[1]), "tx");
    link::trace::Received(kAck.data(), 2);
    EXPECT_EQ(ReadLines(path_).size(), 3u);
    link::trace::Purged();
    link::trace::Notice(-105, "error", "Terminal is not ready!");
    lines = ReadLines(path_);
    // Three lines from before, plus the purge and the notice, which must bring the purge along
    // with it.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(EventOf(lines[4]), "notice");
}

// A stop handler that comes in the middle of the program's own write of the buffer: the file
// gets every line once, however far the write had come.
TEST_F(TraceFile, AStopInTheMiddleOfAWriteWritesEachLineOnce) {
    const std::string lines = "line one\nline two\nline three\n";
    const std::string more = "line four\n";
    // The three stages of an interrupted write: nothing out yet, stopped inside the first line
    // after "line ", and all 29 bytes out but the buffer not yet marked as empty.
    for (const std::size_t written : {std::size_t{0}, std::size_t{5}, lines.size()}) {
        std::string held = lines + more;
        link::SharedBuffer buffer;
        buffer.bytes = held.data();
        // std::sig_atomic_t is the integer type that a signal handler may read while the code it
        // interrupted was changing it. Here used covers all 39 bytes: the 29 being written and the
        // 10 added since.
        buffer.used = static_cast<std::sig_atomic_t>(held.size());
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "before\n", 7), 7);
        // The program had begun to write the first three lines and got `written` bytes out.
        buffer.offset = 7;
        // Together with offset this describes the write under way: 29 bytes, begun at file
        // position 7. With 5 of them out the file ends at 12, and 12 - 7 = 5 shows that 34 of the
        // 39 bytes are still owed.
        buffer.writing = static_cast<std::sig_atomic_t>(lines.size());
        ASSERT_EQ(write(fd, held.data(), written), static_cast<ssize_t>(written));
        // Called directly instead of from a signal, which fixes the point of interruption exactly
        // and makes the case repeatable.
        link::WriteOutAtStop(fd, buffer);
        close(fd);
        std::ifstream in(path_);
        const std::string got{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(got, "before\n" + lines + more) << written;
    }
    // A pipe cannot tell how far the write came: those lines are taken as written, never twice.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string held = lines + more;
    link::SharedBuffer buffer;
    buffer.bytes = held.data();
    buffer.used = static_cast<std::sig_atomic_t>(held.size());
    buffer.writing = static_cast<std::sig_atomic_t>(lines.size());
    // Stands for a position that could not be found out. The 29 bytes in writing are then skipped,
    // and the 10 bytes after them are all that may arrive.
    buffer.offset = -1;
    link::WriteOutAtStop(pipeFds[1], buffer);
    // The write end is closed before the read, so that if nothing was written, read returns 0
    // instead of blocking the test.
    close(pipeFds[1]);
    std::array<char, 256> got{};
    const ssize_t n = read(pipeFds[0], got.data(), got.size());
    close(pipeFds[0]);
    EXPECT_EQ(std::string(got.data(), static_cast<std::size_t>(n > 0 ? n : 0)), more);
}

TEST_F(TraceFile, WhatWouldWaitOrReachADeviceIsNoTrace) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: the open must neither wait nor be taken.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // With a reader present, even a non-blocking open for writing would succeed on this FIFO. The
    // refusal must therefore come from the kind of file, not from a failed open.
    ASSERT_GE(reader, 0);
    int master = -1;
    int slave = -1;
    char pty[64];
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    const fs::path toPty = root_ / "com9";
    fs::create_symlink(pty, toPty);
    const struct {
        std::string path;
        const char* why;
    } refused[] = {
        {fifo.string(), "a FIFO, not a file"},
        {pty, "a serial port or terminal, not a file"},
        {toPty.string(), "a serial port or terminal, not a file"},
        {"/dev/tty", "a serial port or terminal, not a file"},
    };
    // The link to the pty must be judged by what it leads to. /dev/tty is expected to give the
    // same reason whether or not the test runs with a controlling terminal.
    for (const auto& r : refused) {
        EXPECT_FALSE(link::trace::Start(r.path.c_str())) << r.path;
        EXPECT_EQ(link::LastOutputError(), r.why) << r.path;
    }
    // Being a character device is not enough to be refused. /dev/full opens normally and fails on
    // writing, so it must pass Start, and the Stop that follows has to cope with it.
    for (const char* allowed : {"/dev/null", "/dev/full", "/dev/stderr"}) {
        EXPECT_TRUE(link::trace::Start(allowed)) << allowed << ": " << link::LastOutputError();
        link::trace::Stop();
    }
    close(reader);
    close(master);
    close(slave);
}

TEST_F(TraceFile, ALinkThatLeadsNowhereYetIsTheFileItWouldCreate) {
    // Never created in this test, so no comparison can rest on the device and inode numbers of an
    // existing file; the links have to be followed by name.
    const fs::path target = root_ / "target.log";
    const fs::path dangling = root_ / "dang.log";
    fs::create_symlink("target.log", dangling);
    fs::create_directories(root_ / "sub");
    // A relative link counts from the directory that holds it: from sub, "../target.log" is
    // target.log in root_. The next link needs two steps, chain.log to dang.log to target.log.
    fs::create_symlink("../target.log", root_ / "sub" / "up.log");
    fs::create_symlink("dang.log", root_ / "chain.log");
    EXPECT_TRUE(sys::SameFile(dangling.c_str(), target.c_str()));
    EXPECT_TRUE(sys::SameFile(target.c_str(), dangling.c_str()));
    EXPECT_TRUE(sys::SameFile((root_ / "sub" / "up.log").c_str(), target.c_str()));
    EXPECT_TRUE(sys::SameFile((root_ / "chain.log").c_str(), target.c_str()));
    // Neither of these exists, which must not be enough to make them the same file.
    EXPECT_FALSE(sys::SameFile(dangling.c_str(), (root_ / "other.log").c_str()));
}

// The real link, mapped to a pty that the test holds, with the trace on.
class TracedLink : public TraceFile {
  protected:
    // Port 4 is found through the link zarnek/com4 under XDG_CONFIG_HOME, so the directory, the
    // variable and the link must be in place before a test opens it. The line settings are global
    // and are reset so that an earlier test cannot leak into the apply event.
    void SetUp() override {
        TraceFile::SetUp();
        fs::create_directories(root_ / "zarnek");
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        char name[64];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        fs::create_symlink(name, root_ / "zarnek" / "com4");
        link::lineSettings = link::LineSettings{};
        ASSERT_TRUE(link::trace::Start(path_.c_str()));
    }
    void TearDown() override {
        link::CloseSerialLink();
        // A test may already have closed the master and set this to -1. Closing the old number
        // again could hit a descriptor that has since been reused.
        if (master_ >= 0) close(master_);
        close(slave_);
        TraceFile::TearDown();
    }
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(TracedLink, EveryPortEventIsAnEventOfTheTrace) {
    ASSERT_TRUE(link::OpenSerialLink(4));
    link::PrepareLineSettings(2);
    ASSERT_TRUE(link::ApplyLineSettings());
    link::SetLinkTimeouts(link::kTransferTimeouts);
    const Bytes frame{'a', 'b', 0x00, 0x0D};
    ASSERT_TRUE(link::WriteBytes(frame.data(), frame.size()));
    std::array<std::uint8_t, 8> got{};
    ASSERT_EQ(read(master_, got.data(), got.size()), 4);
    ASSERT_EQ(write(master_, "ACK\r", 4), 4);
    std::array<std::uint8_t, 16> reply{};
    std::size_t n = 0;
    // Asking for at most 3 bytes at a time splits the 4-byte reply into reads of 3 and 1, hence
    // two rx events below. The loop gives up after 200 waits of up to 50 ms, about 10 seconds, so
    // a lost reply fails the test and does not hang it.
    for (int i = 0; i < 200 && n < 4; ++i) {
        link::WaitForInput(50);
        n += link::ReadAvailable(reply.data() + n, 3);
    }
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(link::ReadAvailable(reply.data(), 3), 0u);  // an empty read is no event
    link::PurgeReceive();
    link::CloseSerialLink();
    link::trace::Stop();

    const auto lines = ReadLines(path_);
    std::vector<std::string> events;
    for (const auto& l : lines) events.push_back(EventOf(l));
    EXPECT_EQ(events, (std::vector<std::string>{"open", "apply", "timeouts", "tx", "rx", "rx",
                                                "purge", "close"}))
        << ::testing::PrintToString(lines);
    // The comparison above does not end the test when it fails, so this stops it before a missing
    // line is indexed.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(
        lines[0].find("open port=4 path=\"" + (root_ / "zarnek" / "com4").string() + "\" ok=yes"),
        std::string::npos);
    // A pty has no modem lines: the trace says so, and the apply still succeeds.
    EXPECT_NE(lines[1].find("apply rate=38400 data=8 parity=none stop=1 dtr=off rts=off "
                            "cts-flow=off xon-xoff=off modem-lines=no ok=yes"),
              std::string::npos);
    EXPECT_NE(lines[3].find("tx len=4 hex=61 62 00 0d text=\"ab\\x00\\r\" ok=yes"),
              std::string::npos);
    EXPECT_NE(lines[4].find("rx len=3 hex=41 43 4b text=\"ACK\""), std::string::npos);
    // The carriage return must arrive as 0d. A terminal left in its usual input mode would turn it
    // into a line feed, 0a, so this also shows that the port was set up for raw bytes.
    EXPECT_NE(lines[5].find("rx len=1 hex=0d text=\"\\r\""), std::string::npos);
}

TEST_F(TracedLink, PortsThatDoNotOpenAndADeviceThatGoesSayWhy) {
    fs::create_symlink(root_ / "unplugged", root_ / "zarnek" / "com9");
    EXPECT_FALSE(link::OpenSerialLink(9));
    // An flock belongs to the open file, so this separate open conflicts with the link's own, even
    // within one process. O_NOCTTY keeps the pty from becoming the controlling terminal of the
    // test.
    const int holder = open((root_ / "zarnek" / "com4").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(link::OpenSerialLink(4));
    // Gives up the lock, which the successful open of the same port further down depends on.
    close(holder);
    std::ofstream(root_ / "zarnek" / "com5") << "not a port";
    EXPECT_FALSE(link::OpenSerialLink(5));

    ASSERT_TRUE(link::OpenSerialLink(4));
    // Closing the master hangs up the slave side, as if the device had been unplugged while the
    // port was open.
    close(master_);
    master_ = -1;
    // Found by the read (EIO) or by the wait (hang-up), whichever sees it first; told once.
    std::array<std::uint8_t, 3> buf{};
    // A lost device reads as 0 bytes, the same as no input yet; DeviceGone is what tells the two
    // apart.
    EXPECT_EQ(link::ReadAvailable(buf.data(), buf.size()), 0u);
    link::WaitForInput(100);
    link::WaitForInput(100);
    EXPECT_TRUE(link::DeviceGone());
    // The trace stops before TearDown closes the link, so no close event follows. The five lines
    // are three failed opens, one good one and a single gone, in spite of the two waits after the
    // read.
    link::trace::Stop();

    const auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("open port=9 path=\"" + (root_ / "zarnek" / "com9").string() +
                            "\" ok=no why=\"No such file or directory\""),
              std::string::npos);
    EXPECT_NE(lines[1].find("open port=4 path=\"" + (root_ / "zarnek" / "com4").string() +
                            "\" ok=no why=\"held by another program\""),
              std::string::npos);
    EXPECT_NE(lines[2].find("ok=no why=\"not a serial port\""), std::string::npos);
    EXPECT_NE(lines[3].find("open port=4"), std::string::npos);
    EXPECT_NE(lines[3].find("ok=yes"), std::string::npos);
    EXPECT_TRUE(lines[4].ends_with("gone why=EIO") || lines[4].ends_with("gone why=hang-up"))
        << lines[4];
}

}  // namespace
}  // namespace zarnek
