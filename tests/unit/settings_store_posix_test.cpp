// The real POSIX settings file in a scratch settings directory: where it lives, the exact bytes
// a save leaves, the 280-byte limit, locks held by other programs, a FIFO in its place, links,
// read-only files and modes, and a save that would change nothing.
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
#include <vector>

#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"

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
        UseConfigHome(root / "config");
        settings::settingsRecord = settings::SettingsRecord{};
        settings::programDirectory = {};
        settings::settingsPath = {};
        settings::settingsUnreadable = false;
        settings::saveRefusalTold = false;
        settings::settingsNote = nullptr;
    }
    void TearDown() override {
        if (savedHome) {
            setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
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

    fake::ScratchDir root{"settings"};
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
    const settings::StoreResult read =
        settings::ReadSettingsFile(File().c_str(), buffer.data(), 280);
    EXPECT_EQ(read.status, settings::StoreStatus::Done);
    EXPECT_EQ(read.size, 280u);
    EXPECT_EQ(std::string(buffer.data()), bytes.substr(0, 280));
}

// Another program's flock on the settings file, on a descriptor of its own (flock locks belong
// to the open file, so the test's own reads contend with it), let go from a thread.
class Holder {
  public:
    Holder(const fs::path& path, int lock) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, lock | LOCK_NB), 0);
    }
    ~Holder() {
        if (releaser_.joinable()) releaser_.join();
        Release();
    }
    void ReleaseAfter(std::chrono::milliseconds wait) {
        releaser_ = std::thread([this, wait] {
            std::this_thread::sleep_for(wait);
            Release();
        });
    }
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    std::thread releaser_;
};

TEST_F(PosixSettingsFile, ReadersShareTheFileAndAWriterIsWaitedForABoundedTime) {
    fs::create_directories(File().parent_path());
    const std::string saved = "held.txt\r\n9\r\n5\r\n2\r\n1\r\n";
    Spill(File(), saved);
    {
        // Another reader (flock -s): read at once, and a save of the same text goes through.
        Holder reader(File(), LOCK_SH);
        EXPECT_TRUE(settings::LoadSettings().readable);
        EXPECT_STREQ(settings::settingsRecord.fileName.data(), "held.txt");
        EXPECT_EQ(settings::settingsRecord.rateIndex, 4);
        EXPECT_TRUE(settings::SaveSettings());
        // A reader does not keep a save out either.
        SetRecord("new.txt", 4, 0, LinkMode::Direct, 0);
        EXPECT_TRUE(settings::SaveSettings());
        EXPECT_EQ(Slurp(File()), "new.txt\r\n4\r\n1\r\n1\r\n0\r\n");
    }
    Spill(File(), saved);
    {
        // A writer that lets go within the bound is waited for.
        Holder writer(File(), LOCK_EX);
        writer.ReleaseAfter(std::chrono::milliseconds(300));
        SetRecord("", 0, 0, LinkMode::Direct, 0);
        EXPECT_TRUE(settings::LoadSettings().readable);
        EXPECT_STREQ(settings::settingsRecord.fileName.data(), "held.txt");
        EXPECT_EQ(settings::settingsRecord.portNumber, 9);
    }
    {
        // One that keeps it: the file is not taken for a missing one, and nothing replaces it.
        Holder writer(File(), LOCK_EX);
        const settings::SettingsLoad load = settings::LoadSettings();
        EXPECT_FALSE(load.readable);
        EXPECT_NE(load.why.find(File().string()), std::string::npos) << load.why;
        EXPECT_NE(load.why.find("locked"), std::string::npos) << load.why;
        writer.Release();
        SetRecord("new.txt", 4, 0, LinkMode::Direct, 0);
        EXPECT_FALSE(settings::SaveSettings());
        EXPECT_EQ(Slurp(File()), saved);
    }
}

TEST_F(PosixSettingsFile, ASaveOfWhatTheFileHoldsWritesNothing) {
    settings::LoadSettings();
    SetRecord("a.txt", 3, 0, LinkMode::Direct, 0);
    ASSERT_TRUE(settings::SaveSettings());
    // An old time stamp shows whether the file was written again; a new inode, whether it was
    // replaced.
    const timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, File().c_str(), old, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(File().c_str(), &before), 0);
    EXPECT_TRUE(settings::SaveSettings());
    struct stat after {};
    ASSERT_EQ(stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    SetRecord("a.txt", 4, 0, LinkMode::Direct, 0);
    EXPECT_TRUE(settings::SaveSettings());
    ASSERT_EQ(stat(File().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(Slurp(File()), "a.txt\r\n4\r\n1\r\n1\r\n0\r\n");
}

TEST_F(PosixSettingsFile, ASaveWritesWhereALinkPointsAndKeepsTheFilesMode) {
    fs::create_directories(File().parent_path());
    const fs::path shared = root / "shared" / "site.ini";
    fs::create_directories(shared.parent_path());
    Spill(shared, "old.txt\r\n1\r\n1\r\n1\r\n0\r\n");
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    // A relative link, as ln -s makes it, to a second link.
    fs::create_symlink("../shared/site.ini", root / "config" / "middle.ini");
    fs::create_symlink("../middle.ini", File());

    settings::LoadSettings();
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "old.txt");
    SetRecord("new.txt", 7, 1, LinkMode::Cradle, 1);
    ASSERT_TRUE(settings::SaveSettings());
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_TRUE(fs::is_symlink(root / "config" / "middle.ini"));
    EXPECT_EQ(Slurp(shared), "new.txt\r\n7\r\n2\r\n2\r\n1\r\n");
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Nothing is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared.parent_path()), {}), 1);

    // A dangling link names the file to create; a new file is the user's alone.
    fs::remove(shared);
    ASSERT_TRUE(settings::SaveSettings());
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(Slurp(shared), "new.txt\r\n7\r\n2\r\n2\r\n1\r\n");
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PosixSettingsFile, AReadOnlyFileIsNotReplacedAndTheRefusalToldOnce) {
    static std::vector<std::string> told;
    told.clear();
    settings::settingsNote = [](std::string_view line) { told.emplace_back(line); };
    settings::saveRefusalTold = false;
    fs::create_directories(File().parent_path());
    const std::string saved = "kept.txt\r\n9\r\n2\r\n2\r\n1\r\n";
    Spill(File(), saved);
    ASSERT_EQ(chmod(File().c_str(), 0444), 0);

    EXPECT_TRUE(settings::LoadSettings().readable);
    SetRecord("new.txt", 4, 0, LinkMode::Direct, 0);
    EXPECT_FALSE(settings::SaveSettings());
    SetRecord("other.txt", 5, 0, LinkMode::Direct, 0);
    EXPECT_FALSE(settings::SaveSettings());
    EXPECT_EQ(Slurp(File()), saved);
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("not saved"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("read-only"), std::string::npos) << told[0];
    // The record keeps the new values for the rest of the run.
    EXPECT_STREQ(settings::settingsRecord.fileName.data(), "other.txt");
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
    EXPECT_EQ(settings::WriteSettingsFile(File().c_str(), "x", 1).status,
              settings::StoreStatus::Refused);
    settings::SaveSettings();
    EXPECT_EQ(settings::settingsRecord.portNumber, 3);
    EXPECT_EQ(Slurp(root / "config"), "a file where the directory should be");
}

}  // namespace
}  // namespace zarnek
