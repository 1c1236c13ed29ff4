// The real POSIX lookup file: existing regular files only, locked while open, sizes in 64 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/lookup_file.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;

class PosixLookupFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zarnek-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        link::CloseLookupFile();
        fs::remove_all(dir_);
    }
    fs::path Write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path dir_;
};

TEST_F(PosixLookupFile, OpensOnlyExistingRegularFiles) {
    EXPECT_FALSE(link::OpenLookupFile((dir_ / "missing.txt").c_str()));
    EXPECT_FALSE(link::OpenLookupFile(dir_.c_str()));
    EXPECT_TRUE(link::OpenLookupFile(Write("items.txt", "A\r\n").c_str()));
}

TEST_F(PosixLookupFile, ReadsBlocksRewindsAndLocksOthersOut) {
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

    const int other = open(p.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the open lookup file must not be shared";
    link::CloseLookupFile();
    link::CloseLookupFile();  // harmless when nothing is open
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(PosixLookupFile, SizeBeyondFourGibibytesIsKept) {
    const auto p = Write("big.txt", "");
    fs::resize_file(p, (std::uintmax_t{5} << 30) + 7);  // sparse
    ASSERT_TRUE(link::OpenLookupFile(p.c_str()));
    EXPECT_EQ(link::LookupFileSize(), (std::int64_t{5} << 30) + 7);
}

}  // namespace
}  // namespace zarnek
