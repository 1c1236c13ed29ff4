// systemd's side of NOTIFY_SOCKET played by the test: a datagram socket at a path or an
// abstract name, receiving what the notify calls send, with the clock handed in.
#include "sys/service_notify_posix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kS = 1'000'000'000;

// The manager's socket; bound at `name` as NOTIFY_SOCKET spells it.
struct Manager {
    int fd = -1;
    explicit Manager(const std::string& name) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        socklen_t len = 0;
        EXPECT_TRUE(sys::NotifySocketAddress(name, a, len)) << name;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0) << std::strerror(errno);
    }
    ~Manager() { close(fd); }
    // Every datagram waiting, without waiting for more.
    std::vector<std::string> Take() {
        std::vector<std::string> got;
        char buf[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0) got.emplace_back(buf, n);
        return got;
    }
};

using Got = std::vector<std::string>;

class ServiceNotifyTest : public ::testing::Test {
  protected:
    fake::ScratchDir dir{"notify"};
    void TearDown() override {
        if (sys::serviceNotify.fd >= 0) close(sys::serviceNotify.fd);
        sys::serviceNotify = sys::ServiceNotify{};
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
};

TEST(NotifySocketAddress, PathsAndAbstractNamesAndWhatNamesNeither) {
    sockaddr_un a{};
    socklen_t len = 0;
    ASSERT_TRUE(sys::NotifySocketAddress("/run/systemd/notify", a, len));
    EXPECT_STREQ(a.sun_path, "/run/systemd/notify");
    EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + 20);
    ASSERT_TRUE(sys::NotifySocketAddress("@zarnek/n", a, len));
    EXPECT_EQ(std::string(a.sun_path, 9), std::string("\0zarnek/n", 9));
    EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + 9);
    const std::string longest = "/" + std::string(sizeof(a.sun_path) - 2, 'p');
    EXPECT_TRUE(sys::NotifySocketAddress(longest, a, len));
    EXPECT_TRUE(sys::NotifySocketAddress("@" + std::string(sizeof(a.sun_path) - 1, 'a'), a, len));
    for (const std::string& bad :
         {std::string(), std::string("@"), std::string("/"), std::string("run/notify"),
          longest + "p", "@" + std::string(sizeof(a.sun_path), 'a'), std::string("vsock:2:1234")}) {
        EXPECT_FALSE(sys::NotifySocketAddress(bad, a, len)) << bad;
    }
}

TEST(WatchdogUsec, OnlyAWholeIntervalForThisProcess) {
    EXPECT_EQ(sys::WatchdogUsec("30000000", nullptr, 77), 30000000u);
    EXPECT_EQ(sys::WatchdogUsec("30000000", "77", 77), 30000000u);
    EXPECT_EQ(sys::WatchdogUsec("30000000", "78", 77), 0u);
    EXPECT_EQ(sys::WatchdogUsec("30000000", "x", 77), 0u);
    for (const char* usec : {"", "0", "-5", "30s", " 30"}) {
        EXPECT_EQ(sys::WatchdogUsec(usec, nullptr, 77), 0u) << usec;
    }
    EXPECT_EQ(sys::WatchdogUsec(nullptr, "77", 77), 0u);
}

TEST_F(ServiceNotifyTest, AtAPathAndAnAbstractNameTheManagerHearsEachStateAndTheChildrenNothing) {
    const std::string abstract = "@zarnek-test-" + std::to_string(getpid());
    for (const std::string& name : {(dir / "notify").string(), abstract}) {
        Manager manager(name);
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        setenv("WATCHDOG_USEC", "2000000", 1);
        setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
        sys::TakeServiceEnvironment(0);
        // Taken out: a port's run started now inherits none of them.
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
        EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
        EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);

        sys::NotifyServiceReady("2 ports: 0 completed", 0);
        sys::NotifyServiceStatus("2 ports: 0 completed", 10 * kMs);  // no change: nothing
        sys::NotifyServiceStopping();
        EXPECT_EQ(manager.Take(), (Got{"READY=1\nSTATUS=2 ports: 0 completed", "STOPPING=1"}))
            << name;
        close(sys::serviceNotify.fd);
    }
}

TEST_F(ServiceNotifyTest, AStatusChangesAtMostOnceASecondAndTheLastChangeIsNeverLost) {
    Manager manager((dir / "notify").string());
    setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
    sys::TakeServiceEnvironment(0);
    sys::NotifyServiceReady("a", 0);
    sys::NotifyServiceStatus("b", 400 * kMs);  // within the second: held
    sys::NotifyServiceStatus("c", 600 * kMs);  // replaces what is held
    EXPECT_EQ(manager.Take(), (Got{"READY=1\nSTATUS=a"}));
    // The loop is woken when the held one is due, and sends it then.
    EXPECT_EQ(sys::ServiceTurn(700 * kMs, -1), 301);
    EXPECT_EQ(sys::ServiceTurn(700 * kMs, 50), 50);
    EXPECT_EQ(manager.Take(), Got{});
    EXPECT_EQ(sys::ServiceTurn(1 * kS, -1), -1);
    EXPECT_EQ(manager.Take(), (Got{"STATUS=c"}));
    // A second later a change goes at once; one that comes back to what was sent goes never.
    sys::NotifyServiceStatus("d", 2 * kS + 1);
    sys::NotifyServiceStatus("e", 2 * kS + 2);
    sys::NotifyServiceStatus("d", 2 * kS + 3);
    EXPECT_EQ(sys::ServiceTurn(4 * kS, -1), -1);
    EXPECT_EQ(manager.Take(), (Got{"STATUS=d"}));
}

TEST_F(ServiceNotifyTest, TheWatchdogIsPingedAtHalfItsIntervalAndOnlyForItsOwnProcess) {
    Manager manager((dir / "notify").string());
    setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "4000000", 1);  // 4 s: a ping every 2 s
    sys::TakeServiceEnvironment(10 * kS);
    EXPECT_EQ(sys::ServiceTurn(10 * kS, -1), 2001);
    EXPECT_EQ(sys::ServiceTurn(11 * kS, 5000), 1001);
    EXPECT_EQ(manager.Take(), Got{});
    EXPECT_EQ(sys::ServiceTurn(12 * kS, -1), 2001);
    EXPECT_EQ(sys::ServiceTurn(12 * kS + 1, -1), 2000);
    EXPECT_EQ(manager.Take(), (Got{"WATCHDOG=1"}));
    // A turn late by a busy loop pings at once, and counts the next half from there.
    EXPECT_EQ(sys::ServiceTurn(17 * kS, -1), 2001);
    EXPECT_EQ(manager.Take(), (Got{"WATCHDOG=1"}));

    // The watchdog of another process (the manager's WATCHDOG_PID) is not this one's.
    close(sys::serviceNotify.fd);
    setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "4000000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
    sys::TakeServiceEnvironment(0);
    EXPECT_EQ(sys::ServiceTurn(10 * kS, -1), -1);
    EXPECT_EQ(manager.Take(), Got{});
}

TEST_F(ServiceNotifyTest, WithoutAManagerOrWithOneThatIsGoneNothingIsSentAndNothingWaits) {
    sys::TakeServiceEnvironment(0);
    EXPECT_EQ(sys::serviceNotify.fd, -1);
    EXPECT_FALSE(sys::NotifyService("READY=1"));
    EXPECT_EQ(sys::ServiceTurn(5 * kS, 7), 7);
    // A socket path where nobody listens: the send fails and returns at once.
    setenv("NOTIFY_SOCKET", (dir / "nobody").c_str(), 1);
    setenv("WATCHDOG_USEC", "1000", 1);
    sys::TakeServiceEnvironment(0);
    EXPECT_GE(sys::serviceNotify.fd, 0);
    EXPECT_FALSE(sys::NotifyService("READY=1"));
    EXPECT_EQ(sys::ServiceTurn(1 * kS, -1), 1);
    // A relative name is none: nothing is opened.
    close(sys::serviceNotify.fd);
    setenv("NOTIFY_SOCKET", "notify", 1);
    sys::TakeServiceEnvironment(0);
    EXPECT_EQ(sys::serviceNotify.fd, -1);
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
}

}  // namespace
}  // namespace zarnek
