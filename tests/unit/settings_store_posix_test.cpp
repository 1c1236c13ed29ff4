// The real POSIX settings file in a scratch settings directory: where it lives, the exact bytes
// a save leaves, the 280-byte limit, a file that another program holds, and a FIFO in its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;
using settings::LinkMode;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Spill(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class PosixSettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zarnek-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        UseConfigHome(root / "config");
        settings::settingsRecord = settings::SettingsRecord{};
        settings::programDirectory = {};
        settings::settingsPath = {};
    }
    void TearDown() override {
        if (savedHome) {
            setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(root);
    }

    void UseConfigHome(const fs::path& home) {
        if (!savedHome) {
            const char* was = std::getenv("XDG_CONFIG_HOME");
            savedHome = was != nullptr ? std::optional<std::string>(was) : std::string();
        }
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }

    static void SetRecord(const char* name, int port, int rate, LinkMode link, int notify) {
        auto& r = settings::settingsRecord;
        r.fileName = {};
        std::string(name).copy(r.fileName.data(), r.fileName.size() - 1);
        r.portNumber = port;
        r.rateIndex = rate;
        r.linkMode = link;
        r.notifySuccess = notify;
    }

    fs::path File() const { return root / "config" / "zarnek" / "Zarnek.ini"; }

    fs::path root;
    std::optional<std::string> savedHome;
};

TEST_F(PosixSettingsFile, SaveCreatesTheDirectoryAndLoadReadsItBack) {
    settings::LoadSettings();
    EXPECT_EQ(settings::settingsRecord.portNumber, 1);
    EXPECT_EQ(std::string(settings::settingsPath.data()), File().string());
    const std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
    if (exeDir.size() < settings::kMaxPath) {
        EXPECT_EQ(std::string(settings::programDirectory.data()), exeDir);
    }

    SetRecord("D:\\DATA\\ITEMS.TXT", 3, 2, LinkMode::Cradle, 1);
    settings::SaveSettings();
    EXPECT_EQ(Slurp(File()), "D:\\DATA\\ITEMS.TXT\r\n3\r\n3\r\n2\r\n1\r\n");
    EXPECT_EQ(fs::status(File().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // The replacement leaves nothing else behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), {}), 1);

    SetRecord("", 0, 0, LinkMode::Direct, 0);
    settings::LoadSettings();
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "D:\\DATA\\ITEMS.TXT");
    EXPECT_EQ(settings::settingsRecord.portNumber, 3);
    EXPECT_EQ(settings::settingsRecord.rateIndex, 2);
    EXPECT_EQ(settings::settingsRecord.linkMode, LinkMode::Cradle);
    EXPECT_EQ(settings::settingsRecord.notifySuccess, 1);

    // A second save replaces the file whole, a shorter text too.
    SetRecord("a", 9, 0, LinkMode::Direct, 0);
    settings::SaveSettings();
    EXPECT_EQ(Slurp(File()), "a\r\n9\r\n1\r\n1\r\n0\r\n");
}

TEST_F(PosixSettingsFile, ALongerFileIsReadOnlyTo280Bytes) {
    fs::create_directories(File().parent_path());
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('A' + i % 26);
    Spill(File(), bytes);
    std::array<char, 1001> buffer{};
    EXPECT_EQ(settings::ReadSettingsFile(File().c_str(), buffer.data(), 280), 280u);
    EXPECT_EQ(std::string(buffer.data()), bytes.substr(0, 280));
}

TEST_F(PosixSettingsFile, AHeldFileIsNeitherReadNorReplaced) {
    fs::create_directories(File().parent_path());
    const std::string held = "held.txt\r\n9\r\n2\r\n2\r\n1\r\n";
    Spill(File(), held);
    const int fd = open(File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    settings::LoadSettings();
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "");
    EXPECT_EQ(settings::settingsRecord.portNumber, 1);
    SetRecord("new.txt", 4, 0, LinkMode::Direct, 0);
    settings::SaveSettings();
    EXPECT_EQ(Slurp(File()), held);

    close(fd);
    settings::LoadSettings();
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "held.txt");
    EXPECT_EQ(settings::settingsRecord.portNumber, 9);
}

TEST_F(PosixSettingsFile, AFifoInItsPlaceIsReadAsNoneAndReplacedWithoutWaiting) {
    fs::create_directories(File().parent_path());
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    // A plain open() of a FIFO waits for a writer: each step runs on a thread with a bound, and
    // a step that waits is let go by a writer and fails the test.
    const auto bounded = [this](const char* what, auto step) {
        bool done = false;
        std::thread t([&] {
            step();
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) {
            const int w = open(File().c_str(), O_WRONLY | O_NONBLOCK);
            t.join();
            if (w >= 0) close(w);
            ADD_FAILURE() << what << " waited on the FIFO";
            return;
        }
        t.join();
    };
    bounded("loading", [] { settings::LoadSettings(); });
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "");
    EXPECT_EQ(settings::settingsRecord.portNumber, 1);
    SetRecord("items.txt", 4, 1, LinkMode::Direct, 0);
    bounded("saving", [] { settings::SaveSettings(); });
    EXPECT_TRUE(fs::is_regular_file(File()));
    EXPECT_EQ(Slurp(File()), "items.txt\r\n4\r\n2\r\n1\r\n0\r\n");
}

TEST_F(PosixSettingsFile, NoSettingsFileWhenItsPathWouldNotFit) {
    // 259 characters of directory leave no room for "/zarnek/Zarnek.ini".
    const fs::path deep = root / std::string(259 - root.string().size() - 1, 'd');
    UseConfigHome(deep);
    settings::LoadSettings();
    EXPECT_EQ(settings::settingsPath[0], '\0');
    EXPECT_EQ(settings::settingsRecord.portNumber, 1);
    SetRecord("a.txt", 3, 0, LinkMode::Direct, 0);
    settings::SaveSettings();
    EXPECT_FALSE(fs::exists(deep));
}

TEST_F(PosixSettingsFile, ASaveThatCannotCreateItsDirectoryFailsQuietly) {
    Spill(root / "config", "a file where the directory should be");
    settings::LoadSettings();
    SetRecord("a.txt", 3, 0, LinkMode::Direct, 0);
    EXPECT_FALSE(settings::WriteSettingsFile(File().c_str(), "x", 1));
    settings::SaveSettings();
    EXPECT_EQ(settings::settingsRecord.portNumber, 3);
    EXPECT_EQ(Slurp(root / "config"), "a file where the directory should be");
}

}  // namespace
}  // namespace zarnek
