// Runs the real zarnek-termsim on a pty and talks to it the way the program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cradle.h"
#include "frame.h"
#include "pacing.h"
#include "reply_text.h"

// Spawns the built simulator, talks to it over its pseudo-terminal and judges it by its replies,
// exit status, summary line, records file and wire log. A Termsim learns the terminal's path from
// the child's first output line, and a Port opens that path or a link to it. Each test reads the
// summary and the files after the child has exited, on its own or on SIGTERM. TempDir is declared
// first in each test, so it is destroyed last, when the child is gone. The declaration stands at
// global scope because posix_spawn needs the C library's own environ.
extern char** environ;

namespace zarnek::termsim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sums the data before the tail is added: "AB" gives 0x41 + 0x42 = 0x83, so the frame is 41 42 00
// 83 0d.
Bytes rec(const std::string& data) {
    Bytes frame = bytes(data);
    const CheckBytes c = checksum_bytes(frame);
    frame.insert(frame.end(), {c.high, c.low, kCr});
    return frame;
}

std::string slurp(const fs::path& path) {
    // Binary mode keeps the CR LF line ends exactly as written. A file that cannot be opened reads
    // as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "termsim-test-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern, so the path must be built after the
        // call.
        path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code form does not throw for file system errors, which matters in a
        // destructor.
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

// The simulator as a child process, with its stdout read line by line.
class Termsim {
  public:
    // Failure shows as an empty slave(), since a constructor cannot return a status; tests assert
    // on it before they go on.
    explicit Termsim(const std::vector<std::string>& args) {
        std::array<int, 2> out{};
        if (pipe(out.data()) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        std::vector<std::string> argv_text = {ZARNEK_TERMSIM_BIN};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        // These pointers lead into argv_text, which must not grow or change until the spawn is
        // done.
        std::vector<char*> argv;
        for (auto& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno. On failure pid_ goes back
        // to -1 so that the destructor has no process to kill.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end still open, a read would not see end of file
        // after the child exits.
        close(out[1]);
        out_ = out[0];
        // line() reads from out_, so this has to follow the assignment above.
        const std::string first = line(5000);
        if (first.rfind("pty: ", 0) == 0) {
            slave_ = first.substr(5);
        }
    }
    ~Termsim() {
        if (pid_ > 0) {
            // SIGKILL cannot be caught or ignored, so the blocking wait that reaps the child is
            // sure to follow an exit.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    const std::string& slave() const { return slave_; }

    // Returns the next line without its newline, taking it from buffered_ first because one read
    // may bring several lines. Timeout, end of file and read errors all give an empty string,
    // which looks the same as an empty line.
    std::string line(int timeout_ms) {
        const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            const auto nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string text = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return text;
            }
            // Worked out anew on each pass, so timeout_ms limits the whole wait and not each
            // chunk.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            std::array<char, 512> chunk{};
            const ssize_t n = read(out_, chunk.data(), chunk.size());
            if (n <= 0) {
                return {};
            }
            buffered_.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

    void signal(int sig) const { kill(pid_, sig); }

    // The exit status, or -1 if it has not exited in time.
    int wait_exit(int timeout_ms) {
        const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < give_up) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so the destructor must
                // not use it.
                pid_ = -1;
                // Death by a signal gives 128 plus its number, as in a shell: SIGTERM is 15 and
                // gives 143. A 0 after SIGTERM therefore shows that the child handled the signal
                // and ended normally.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(2000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string slave_;
    std::string buffered_;
};

// The program's end of the line.
class Port {
  public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
    explicit Port(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_NOCTTY); }
    ~Port() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }

    // Raw mode is needed because a terminal's usual settings echo input and turn CR into newline,
    // while reply() looks for the CR. The speed does not slow a pty down; the simulator takes it
    // as the line rate.
    void set_raw(speed_t speed) const {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
    }
    termios settings() const {
        termios t{};
        tcgetattr(fd_, &t);
        return t;
    }

    void send(const Bytes& frame) const {
        // ASSERT_EQ returns from send() only, so the calling test runs on after a failed write.
        ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Everything up to and including a CR, or what came before the timeout.
    Bytes reply(int timeout_ms) const {
        Bytes got;
        const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        // The empty check must come first, as back() is undefined on an empty vector. Bytes
        // without a final CR, such as a cradle echo, are returned only when the timeout runs out.
        while (got.empty() || got.back() != kCr) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::array<std::uint8_t, 64> chunk{};
            const ssize_t n = read(fd_, chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
        return got;
    }

  private:
    int fd_ = -1;
};

// Callers start the needle with a space so that it matches a whole field name and not the end of a
// longer one.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

const Bytes kAckBytes(kAck.begin(), kAck.end());

TEST(TermsimBinary, PacedCleanTransferThroughTheLink) {
    TempDir dir;
    const fs::path link = dir / "port";
    // With --once the child ends by itself after the end frame, so this test sends no signal.
    Termsim sim({"--once", "--pace", "line", "--link", link.string(), "--records",
                 (dir / "records.txt").string(), "--wire", (dir / "wire.log").string()});
    ASSERT_FALSE(sim.slave().empty()) << "no pty line on stdout";
    EXPECT_EQ(fs::read_symlink(link), sim.slave());

    const std::vector<Bytes> frames = {bytes("VORTAN\r"), rec("AB"), rec("ZZY"), rec(""),
                                       bytes("OVER\r")};
    {
        // The inner scope closes the port before the test waits for the child to exit.
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        port.set_raw(B19200);
        const std::int64_t byte_ns = byte_time_ns(19200);
        for (const Bytes& frame : frames) {
            const auto sent = Clock::now();
            port.send(frame);
            if (frame == frames.back()) {
                // A slow program: the last ACK must still be there when it gets to read it.
                usleep(100'000);
            }
            EXPECT_EQ(port.reply(3000), kAckBytes);
            // The frame and the reply each take their time on a 19200 bit/s wire.
            const auto took =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent).count();
            // The 4 is the length of "ACK\r". The greeting makes 7 + 4 = 11 bytes, at least 5.7 ms
            // at 19200 bit/s. Only a lower bound is checked, since a busy machine can add delay.
            EXPECT_GE(took, static_cast<std::int64_t>(frame.size() + 4) * byte_ns);
        }
    }
    EXPECT_EQ(sim.wait_exit(5000), 0);
    // 26 bytes in, 20 out, 10 bits each at 19200 bit/s.
    EXPECT_EQ(sim.line(1000),
              "summary frames=5 greetings=1 records=3 duplicates=0 refused=0 end=yes garbage=0 "
              "wire_ms=23.958");
    // Only the data is stored, without checksum, and the empty record still leaves its own line.
    EXPECT_EQ(slurp(dir / "records.txt"), "AB\r\nZZY\r\n\r\n");
    // symlink_status looks at the link itself. Following it would report a leftover link as gone
    // once the pty no longer exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    const std::string wire = slurp(dir / "wire.log");
    const auto received = lines_with(wire, " kind=");
    // Must stop the test on a wrong count, because the loop below indexes kinds by the same
    // position.
    ASSERT_EQ(received.size(), 5U) << wire;
    const std::vector<std::string> kinds = {"greeting", "record", "record", "record", "end"};
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_NE(received[i].find(" frame=" + std::to_string(i + 1) + " rate=19200 "),
                  std::string::npos)
            << received[i];
        EXPECT_NE(received[i].find(" kind=" + kinds[i] + " action=ack "), std::string::npos)
            << received[i];
    }
    EXPECT_NE(received[1].find(" len=5 hex=41 42 00 83 0d "), std::string::npos) << received[1];
    EXPECT_EQ(lines_with(wire, " reply frame=").size(), 5U) << wire;
    EXPECT_EQ(lines_with(wire, " hex=41 43 4b 0d len=4 part=1/1").size(), 5U) << wire;
}

// Frame 2 is stored but its ACK is lost, so the same record comes again as frame 3 and is stored
// and counted once more. That makes two records, one of them a duplicate.
TEST(TermsimBinary, LostAckMakesAResendThatCountsAsDuplicate) {
    TempDir dir;
    Termsim sim({"--lose-ack", "2", "--records", (dir / "records.txt").string()});
    ASSERT_FALSE(sim.slave().empty()) << "no pty line on stdout";
    Bytes wrong_sum = rec("CD");
    // Index 3 is the low checksum byte: 0x43 + 0x44 = 0x87 becomes 0x86. It is not CR, so the
    // frame still arrives in one piece.
    wrong_sum[3] ^= 1;
    {
        Port port(sim.slave());
        ASSERT_TRUE(port.ok());
        port.set_raw(B115200);
        port.send(bytes("VORTAN\r"));
        EXPECT_EQ(port.reply(3000), kAckBytes);
        port.send(rec("AB"));
        EXPECT_TRUE(port.reply(300).empty());
    }
    // The program may close and reopen the port between tries; the line and its settings
    // must survive that.
    Port port(sim.slave());
    ASSERT_TRUE(port.ok());
    // Read before any set_raw on this second port, so what it shows was left by the first one.
    const termios kept = port.settings();
    EXPECT_EQ(cfgetospeed(&kept), B115200);
    EXPECT_EQ(kept.c_lflag & ECHO, 0U);
    port.send(rec("AB"));
    EXPECT_EQ(port.reply(3000), kAckBytes);
    port.send(wrong_sum);
    EXPECT_EQ(port.reply(3000), bytes("NAK\r"));
    port.send(bytes("OVER\r"));
    EXPECT_EQ(port.reply(3000), kAckBytes);

    // Without --once the child keeps running after the end frame and has to be told to stop. The
    // lost ACK takes no wire time, so four replies of 4 bytes make up the 16 bytes out.
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    // 27 bytes in and 16 out at the port's 115200 bit/s.
    EXPECT_EQ(sim.line(1000),
              "summary frames=5 greetings=1 records=2 duplicates=1 refused=1 end=yes garbage=0 "
              "wire_ms=3.733");
    EXPECT_EQ(slurp(dir / "records.txt"), "AB\r\nAB\r\n");
}

TEST(TermsimBinary, DockedAnswersOnlyWhileItsFileExists) {
    TempDir dir;
    const fs::path dock = dir / "docked";
    Termsim sim({"--docked", dock.string(), "--records", (dir / "records.txt").string()});
    ASSERT_FALSE(sim.slave().empty()) << "no pty line on stdout";
    Port port(sim.slave());
    ASSERT_TRUE(port.ok());
    port.set_raw(B115200);
    // Not docked yet: the greeting is not heard.
    port.send(bytes("VORTAN\r"));
    // Waiting out the silence also gives the simulator time to judge the greeting before the dock
    // file appears.
    EXPECT_TRUE(port.reply(300).empty());
    // The temporary stream closes at the end of this statement, so the file exists before the next
    // frame is sent.
    std::ofstream(dock).put('\n');
    port.send(bytes("VORTAN\r"));
    EXPECT_EQ(port.reply(3000), kAckBytes);
    port.send(rec("AB"));
    EXPECT_EQ(port.reply(3000), kAckBytes);
    // Taken out of the dock in the middle: nothing more is answered or kept.
    fs::remove(dock);
    port.send(rec("CD"));
    EXPECT_TRUE(port.reply(300).empty());
    std::ofstream(dock).put('\n');
    port.send(rec("EF"));
    EXPECT_EQ(port.reply(3000), kAckBytes);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    // Unheard frames count as refused: here the first greeting and the "CD" record.
    EXPECT_NE(sim.line(1000).find("refused=2"), std::string::npos);
    EXPECT_EQ(slurp(dir / "records.txt"), "AB\r\nEF\r\n");
}

TEST(TermsimBinary, CradleEchoesAtItsRateTakesTheSwitchAndPassesFramesAtTheNewRate) {
    TempDir dir;
    Termsim sim({"--cradle", "9600", "--stray", "0x00", "--wire", (dir / "wire.log").string()});
    ASSERT_FALSE(sim.slave().empty()) << "no pty line on stdout";
    Port port(sim.slave());
    ASSERT_TRUE(port.ok());
    port.set_raw(B9600);
    // One 00 byte has no CR, so this takes the full 200 ms.
    EXPECT_EQ(port.reply(200), Bytes{0x00}) << "the stray byte waits for the first read";

    // The program's rate is what the transceiver hears: at 19200 the probe is lost.
    port.set_raw(B19200);
    port.send(Bytes{kEchoProbe});
    EXPECT_TRUE(port.reply(150).empty());
    port.set_raw(B9600);
    port.send(Bytes{kEchoProbe});
    EXPECT_EQ(port.reply(100), Bytes{kEchoProbe});
    // The order is fixed: control byte, rate code, load byte. Code '6' stands for 115200, and the
    // rate changes only with the load byte.
    for (const std::uint8_t byte : {kControlByte, std::uint8_t{'6'}, kLoadByte}) {
        usleep(60'000);  // the quiet that makes a byte a command
        port.send(Bytes{byte});
    }
    // Gives the simulator time to take the load byte while the port is still at 9600. Read at the
    // new rate, it would break the sequence and the switch would not happen.
    usleep(60'000);
    port.set_raw(B115200);
    port.send(bytes("VORTAN\r"));
    EXPECT_EQ(port.reply(3000), kAckBytes);
    // At the rate it left, the terminal no longer hears the program.
    port.set_raw(B9600);
    port.send(bytes("VORTAN\r"));
    EXPECT_TRUE(port.reply(200).empty());

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    const std::string summary = sim.line(1000);
    EXPECT_NE(summary.find(" greetings=1 "), std::string::npos) << summary;
    // One probe sent at 19200 and the seven bytes of the last greeting, sent at 9600 after the
    // switch.
    EXPECT_NE(summary.find(" garbage=8 "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" cradle=115200 echoes=1 switches=1"), std::string::npos) << summary;

    const std::string wire = slurp(dir / "wire.log");
    EXPECT_EQ(lines_with(wire, " cradle start transceiver=9600 echo=0f").size(), 1U) << wire;
    EXPECT_EQ(lines_with(wire, " stray byte=00").size(), 1U) << wire;
    std::vector<std::string> events;
    for (const std::string& line : lines_with(wire, " cradle byte=")) {
        // Skips the 8 characters of " cradle " and everything before them, so that only the
        // event's own fields are compared.
        events.push_back(line.substr(line.find(" cradle ") + 8));
    }
    // The transceiver field is the rate before the step, so the load line still says 9600. The
    // greeting that passed at 115200 leaves no cradle line, which is why none is listed.
    std::vector<std::string> want = {
        "byte=0f rate=19200 transceiver=9600 action=ignored",
        "byte=0f rate=9600 transceiver=9600 action=echo echo=0f",
        "byte=07 rate=9600 transceiver=9600 action=control",
        "byte=36 rate=9600 transceiver=9600 action=code target=115200",
        "byte=51 rate=9600 transceiver=9600 action=load target=115200",
    };
    // The greeting sent at the old rate is ignored byte by byte, giving seven lines.
    for (const char ch : std::string("VORTAN\r")) {
        want.push_back("byte=" + hex_bytes(Bytes{static_cast<std::uint8_t>(ch)}) +
                       " rate=9600 transceiver=115200 action=ignored");
    }
    EXPECT_EQ(events, want) << wire;
}

}  // namespace
}  // namespace zarnek::termsim
