// The real POSIX lookup file: existing regular files only (a FIFO without waiting on it), shared
// with other readers while open, changes behind its back seen, sizes in 64 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/lookup_check.h"
#include "link/lookup_file.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;

class PosixLookupFile : public ::testing::Test {
  protected:
    void TearDown() override { link::CloseLookupFile(); }
    fs::path Write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fake::ScratchDir dir_{"file"};
};

TEST_F(PosixLookupFile, OpensOnlyExistingRegularFilesAndNeverWaitsOnAFifo) {
    // Each refusal is told in the system's words, or as what the name leads to.
    EXPECT_FALSE(link::OpenLookupFile((dir_ / "missing.txt").c_str()));
    EXPECT_EQ(link::LastLookupOpenError(), "No such file or directory");
    EXPECT_FALSE(link::OpenLookupFile(dir_.c_str()));
    EXPECT_EQ(link::LastLookupOpenError(), "not a disk file");
    EXPECT_FALSE(link::OpenLookupFile("/dev/null"));
    EXPECT_EQ(link::LastLookupOpenError(), "not a disk file");
    // A FIFO without a writer: a plain open() would wait for one for ever. The test would hang
    // here rather than fail, so the open runs on a thread with a bound.
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool opened = true;
    std::thread t([&] { opened = link::OpenLookupFile(fifo.c_str()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (opened && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (opened) {
        // Let the blocked open() go on, so that the thread can end, and fail.
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        t.join();
        if (w >= 0) close(w);
        FAIL() << "the FIFO was opened or waited on";
    }
    t.join();
    EXPECT_TRUE(link::OpenLookupFile(Write("items.txt", "A\r\n").c_str()));
}

TEST_F(PosixLookupFile, ReadsBlocksRewindsAndSharesWithReadersOnly) {
    const auto p = Write("items.txt", std::string(300, 'q'));
    ASSERT_TRUE(link::OpenLookupFile(p.c_str()));
    EXPECT_EQ(link::LookupFileSize(), 300);
    std::uint8_t block[128];
    EXPECT_EQ(link::ReadLookupBlock(block, 128), 128u);
    EXPECT_EQ(link::ReadLookupBlock(block, 128), 128u);
    EXPECT_EQ(link::ReadLookupBlock(block, 128), 44u);
    EXPECT_EQ(link::ReadLookupBlock(block, 128), 0u);
    link::RewindLookupFile();
    EXPECT_EQ(link::ReadLookupBlock(block, 128), 128u);
    EXPECT_FALSE(link::LookupFileChanged()) << "reading changes nothing";

    // Another instance sending the same file takes a shared lock too; a writer that locks
    // is kept out until the file is closed.
    const int other = open(p.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "other readers must get in";
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a writer must be kept out";
    link::CloseLookupFile();
    link::CloseLookupFile();  // harmless when nothing is open
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // A file that another program holds for writing is not opened.
    EXPECT_FALSE(link::OpenLookupFile(p.c_str()));
    EXPECT_EQ(link::LastLookupOpenError(), "held locked by another program");
    close(other);
}

TEST_F(PosixLookupFile, ChangesBehindItsBackAreSeen) {
    // Each way another program that takes no lock can change the file after it was opened (and
    // before its size is asked for: the state is the open's); "Unchanged" leaves it as it was,
    // to show that only a change is reported.
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
    };
    const Case cases[] = {
        {"Unchanged", [](const fs::path&) {}},
        {"Appended", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "C3\r\n"; }},
        {"RewrittenInPlaceSameSize",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f << "X9\r\n";
         }},
        {"RewrittenWithItsOldTimes",
         [](const fs::path& p) {
             struct stat st {};
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "Y9";
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"Truncated", [](const fs::path& p) { fs::resize_file(p, 2); }},
        {"ReplacedByRename",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".new") << "A1\r\nB2\r\n";
             fs::rename(p.string() + ".new", p);
         }},
        {"Removed", [](const fs::path& p) { fs::remove(p); }},
    };
    for (const auto& c : cases) {
        const auto p = Write("items.txt", "A1\r\nB2\r\n");
        ASSERT_TRUE(link::OpenLookupFile(p.c_str())) << c.name;
        const link::LookupFileMark mark = link::MarkOfLookupFile();
        // File times move in steps of the kernel's clock tick: the change must fall after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(p);
        EXPECT_EQ(link::LookupFileSize(), 8) << c.name << ": the size that the open found";
        EXPECT_EQ(link::LookupFileChanged(), std::string(c.name) != "Unchanged") << c.name;
        link::CloseLookupFile();
        EXPECT_TRUE(link::LookupFileChanged()) << c.name << ": nothing open, nothing to vouch for";
        // The later look at the name, without an open kept, tells the same.
        EXPECT_EQ(link::LookupFileStillMarked(p.c_str(), mark), std::string(c.name) == "Unchanged")
            << c.name;
        fs::remove(p);
    }
}

TEST_F(PosixLookupFile, ALookAtAMarkedFileSeesAWritersLockAndWhatElseLeadsToIt) {
    const auto p = Write("items.txt", "A1\r\n");
    ASSERT_TRUE(link::OpenLookupFile(p.c_str()));
    const link::LookupFileMark mark = link::MarkOfLookupFile();
    link::CloseLookupFile();
    EXPECT_TRUE(link::LookupFileStillMarked(p.c_str(), mark));
    EXPECT_FALSE(link::LookupFileStillMarked(p.c_str(), link::LookupFileMark{}));
    const int writer = open(p.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    EXPECT_FALSE(link::LookupFileStillMarked(p.c_str(), mark)) << "a writer holds it locked";
    ASSERT_EQ(flock(writer, LOCK_UN), 0);
    close(writer);
    EXPECT_TRUE(link::LookupFileStillMarked(p.c_str(), mark)) << "the look keeps no lock";
    fs::create_symlink(p, dir_ / "link.log");
    Write("other.log", "x");
    EXPECT_TRUE(link::NameLeadsToMarkedFile((dir_ / "link.log").c_str(), mark));
    EXPECT_FALSE(link::NameLeadsToMarkedFile((dir_ / "other.log").c_str(), mark));
    EXPECT_FALSE(link::NameLeadsToMarkedFile((dir_ / "none.log").c_str(), mark));
}

TEST_F(PosixLookupFile, SizeBeyondFourGibibytesIsKept) {
    const auto p = Write("big.txt", "");
    fs::resize_file(p, (std::uintmax_t{5} << 30) + 7);  // sparse
    ASSERT_TRUE(link::OpenLookupFile(p.c_str()));
    EXPECT_EQ(link::LookupFileSize(), (std::int64_t{5} << 30) + 7);
}

TEST_F(PosixLookupFile, CheckOfRealFiles) {
    using R = link::LookupCheckResult;
    // A file under /proc reads size 0 and yet holds bytes: not an empty file.
    EXPECT_EQ(link::CheckLookupFile("/proc/self/status").result, R::Changed);
    const auto lf = link::CheckLookupFile(
        Write("lf.txt", "111;Apple;1.00\n222;Pear;2.00\n333;Plum;3.00\n").c_str());
    EXPECT_EQ(lf.result, R::Ok);
    EXPECT_EQ(lf.records, 3);
    EXPECT_EQ(lf.size, 43);
    const auto longLine = link::CheckLookupFile(Write("long.txt", std::string(300, 'x')).c_str());
    EXPECT_EQ(longLine.result, R::LineTooLong);
    EXPECT_EQ(longLine.longLine, 1);
    EXPECT_EQ(longLine.longLength, 300);
    EXPECT_EQ(link::CheckLookupFile((dir_ / "missing.txt").c_str()).result, R::OpenFailed);
    // The check closes what it opened: a writer that locks gets in afterwards.
    const int fd = open((dir_ / "lf.txt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

}  // namespace
}  // namespace zarnek
