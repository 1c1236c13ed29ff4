// The real POSIX serial link against a pty that the test holds: port mapping, exclusive use,
// raw 8N1 at the chosen rate, every byte value both ways, waits and bounded writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "link/serial_port.h"
#include "sys/clocks.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 7;

class PosixLink : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "zarnek");
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        char name[64];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        slavePath_ = name;
        fs::create_symlink(slavePath_, root_ / "zarnek" / ("com" + std::to_string(kPort)));
        link::lineSettings = link::LineSettings{};
    }
    void TearDown() override {
        link::CloseSerialLink();
        close(master_);
        close(slave_);
    }
    void MapPort(int n, const fs::path& target) {
        fs::create_symlink(target, root_ / "zarnek" / ("com" + std::to_string(n)));
    }
    std::vector<std::uint8_t> ReadMaster(std::size_t count) {
        std::vector<std::uint8_t> got;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.size() < count && Clock::now() < deadline) {
            std::uint8_t buf[512];
            const ssize_t r = read(master_, buf, sizeof buf);
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // What the master can read: the first bytes within `ms`, and what follows them within
    // 50 ms of each other.
    std::string DrainMaster(int ms) {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[256];
            const ssize_t r = read(master_, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
            ms = 50;
        }
        return got;
    }
    bool OpenAndApply(int rateIndex = 0) {
        if (!link::OpenSerialLink(kPort)) return false;
        link::PrepareLineSettings(rateIndex);
        return link::ApplyLineSettings();
    }

    fake::ScratchDir root_{"link"};
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

TEST_F(PosixLink, AppliesRawEightNOneAtEachRate) {
    ASSERT_TRUE(link::OpenSerialLink(kPort));
    const std::array<speed_t, 5> codes{B115200, B57600, B38400, B19200, B9600};
    for (int i = 0; i < 5; ++i) {
        link::PrepareLineSettings(i);
        ASSERT_TRUE(link::ApplyLineSettings());
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), codes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(cfgetispeed(&t), codes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    }
    link::lineSettings.BaudRate = 12345;  // no such rate on this port
    EXPECT_FALSE(link::ApplyLineSettings());
}

TEST_F(PosixLink, EveryByteValuePassesBothWays) {
    ASSERT_TRUE(OpenAndApply());
    link::SetLinkTimeouts(link::kTransferTimeouts);
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(link::WriteBytes(all.data(), all.size()));
    EXPECT_EQ(ReadMaster(256), all);

    ASSERT_EQ(write(master_, all.data(), all.size()), 256);
    std::vector<std::uint8_t> got;
    const std::uint32_t start = sys::TickCount();
    while (got.size() < 256 && sys::TickCount() - start < 5000) {
        std::uint8_t buf[3];
        const std::size_t k = link::ReadAvailable(buf, sizeof buf);
        got.insert(got.end(), buf, buf + k);
        if (k == 0) link::WaitForInput(100);
    }
    EXPECT_EQ(got, all);
}

TEST_F(PosixLink, PortHeldByAnotherIsBusy) {
    // Another program's lock on the device keeps the port from opening...
    const int other = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(link::OpenSerialLink(kPort));
    flock(other, LOCK_UN);
    // ...and an open port keeps others out until it is closed.
    ASSERT_TRUE(link::OpenSerialLink(kPort));
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    link::CloseSerialLink();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    ASSERT_TRUE(link::OpenSerialLink(kPort)) << "closing left the port unusable";
}

TEST_F(PosixLink, PortsThatAreNoSerialDeviceFailToOpen) {
    MapPort(8, "/dev/null");               // not a tty
    MapPort(9, root_ / "no-such-device");  // dangling link
    EXPECT_FALSE(link::OpenSerialLink(8));
    EXPECT_FALSE(link::OpenSerialLink(9));
    if (!fs::exists("/dev/ttyS254")) {
        EXPECT_FALSE(link::OpenSerialLink(255));
    }
}

TEST_F(PosixLink, WhatTheKernelsLineSettingsReceivedBeforeOpenIsNotRead) {
    // The pty starts as a port nobody has opened since boot: canonical input with echo. What
    // the terminal sent before the open is queued as an unfinished line (and echoed at once,
    // which a pty's master gets straight away); once the port is raw that line would be
    // readable, and the first reply would begin with it.
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    ASSERT_NE(t.c_lflag & ECHO, 0u);
    ASSERT_EQ(write(master_, "AB", 2), 2);
    // The line discipline takes the bytes in its own time: the echo says that it has.
    EXPECT_EQ(DrainMaster(5000), "AB");
    ASSERT_TRUE(link::OpenSerialLink(kPort));
    link::WaitForInput(100);
    std::uint8_t buf[8];
    EXPECT_EQ(link::ReadAvailable(buf, sizeof buf), 0u) << "bytes from before the open were read";
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    ASSERT_EQ(write(master_, "C", 1), 1);
    EXPECT_EQ(DrainMaster(100), "") << "echoed after the open";
}

TEST_F(PosixLink, EveryEndLeavesTheLineRawAndGivesUpExclusiveMode) {
    // A normal close and the stop signal's release alike: the next program on the port finds
    // the raw line the run set, not the echoing one the port had at open.
    struct Case {
        const char* name;
        void (*end)();
    };
    const Case cases[] = {
        {"close", link::CloseSerialLink},
        {"stop signal", link::port::ReleaseAtStop},
    };
    for (const auto& c : cases) {
        termios cooked{};
        ASSERT_EQ(tcgetattr(slave_, &cooked), 0);
        cooked.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);
        ASSERT_TRUE(OpenAndApply(4)) << c.name;
        c.end();
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << c.name;
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << c.name;
        int exclusive = -1;
        ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << c.name;
        ASSERT_TRUE(link::OpenSerialLink(kPort)) << c.name << ": the port stayed held";
        link::CloseSerialLink();
    }
}

// The name the port was opened by is asked again: moved to another tty, or leading nowhere, it
// no longer leads to the open device; moved back, it does.
TEST_F(PosixLink, APortNameMovedToAnotherDeviceIsSeen) {
    EXPECT_TRUE(link::PortNameLeadsToOpenDevice()) << "no port open";
    ASSERT_TRUE(link::OpenSerialLink(kPort));
    EXPECT_TRUE(link::PortNameLeadsToOpenDevice());
    int otherMaster = -1;
    int otherSlave = -1;
    char other[64];
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, other, nullptr, nullptr), 0);
    const fs::path name = root_ / "zarnek" / ("com" + std::to_string(kPort));
    fs::remove(name);
    fs::create_symlink(other, name);
    EXPECT_FALSE(link::PortNameLeadsToOpenDevice());
    fs::remove(name);
    EXPECT_FALSE(link::PortNameLeadsToOpenDevice());
    fs::create_symlink(slavePath_, name);
    EXPECT_TRUE(link::PortNameLeadsToOpenDevice());
    close(otherMaster);
    close(otherSlave);
}

TEST_F(PosixLink, ReadsNeverWaitAndWaitWakesOnInput) {
    ASSERT_TRUE(OpenAndApply());
    std::uint8_t buf[3];
    auto t0 = Clock::now();
    EXPECT_EQ(link::ReadAvailable(buf, 3), 0u);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));

    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!write(master_, "Z", 1);
    });
    t0 = Clock::now();
    link::WaitForInput(3000);
    const auto waited = Clock::now() - t0;
    peer.join();
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << "the wait must end with the byte";
    ASSERT_EQ(link::ReadAvailable(buf, 3), 1u);
    EXPECT_EQ(buf[0], 'Z');
}

TEST_F(PosixLink, PurgeDiscardsReceivedBytesOnly) {
    ASSERT_TRUE(OpenAndApply());
    ASSERT_EQ(write(master_, "stale", 5), 5);
    link::WaitForInput(1000);
    link::PurgeReceive();
    std::uint8_t buf[8];
    EXPECT_EQ(link::ReadAvailable(buf, sizeof buf), 0u);
    ASSERT_TRUE(link::WriteBytes(reinterpret_cast<const std::uint8_t*>("out"), 3));
    const auto got = ReadMaster(3);
    EXPECT_EQ(std::string(got.begin(), got.end()), "out");
}

TEST_F(PosixLink, WhatOneReadTookIsHandedOutInOrderAndPurged) {
    // A reply comes in one piece and one read takes all of it: the rest is handed out by the
    // next reads without a wait, and a purge drops it like the bytes the tty still queues.
    ASSERT_TRUE(OpenAndApply());
    ASSERT_EQ(write(master_, "ACK\rNA", 6), 6);
    link::WaitForInput(1000);
    std::uint8_t buf[3];
    ASSERT_EQ(link::ReadAvailable(buf, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ACK");
    const auto t0 = Clock::now();
    link::WaitForInput(3000);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000)) << "waited with bytes held";
    ASSERT_EQ(link::ReadAvailable(buf, 1), 1u);
    EXPECT_EQ(buf[0], '\r');
    link::PurgeReceive();
    EXPECT_EQ(link::ReadAvailable(buf, 3), 0u) << "the purge left what the link held";
    ASSERT_EQ(write(master_, "K", 1), 1);
    link::WaitForInput(1000);
    ASSERT_EQ(link::ReadAvailable(buf, 3), 1u);
    EXPECT_EQ(buf[0], 'K');
}

TEST_F(PosixLink, WriteGivesUpWhenThePeerStopsReading) {
    ASSERT_TRUE(OpenAndApply());
    link::SetLinkTimeouts({link::kMaxDword, 0, 0, 0, 200});
    std::vector<std::uint8_t> big(1 << 20, 'x');  // far more than the pty can queue
    const auto t0 = Clock::now();
    EXPECT_FALSE(link::WriteBytes(big.data(), big.size()));
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace zarnek
