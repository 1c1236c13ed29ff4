// The settings file over an in-memory store: defaults, line structure, field coding, the
// 280-byte limit, overlong names, a UTF-8 byte-order mark, and the exact bytes a save writes.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "tests/support/fake_settings_store.h"

namespace zarnek {
namespace {

using fake::settingsStore;
using settings::LinkMode;
using namespace std::literals;

using Values = fake::SettingsValues;

void SetRecord(const Values& v) { ASSERT_TRUE(fake::SetSettings(v)); }

const Values kDefaults{"", 1, 0, LinkMode::Direct, 0};

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override { fake::ResetSettings(); }

    // The record that a fresh start makes of `file`.
    static Values LoadFrom(std::string file) {  // a copy: the store it may come from is reset
        fake::ResetSettings();
        settingsStore.file = std::move(file);
        settings::LoadSettings();
        return fake::CurrentSettings();
    }
};

TEST_F(SettingsFile, WithoutAReadableFileTheDefaultsStandAndThePathsAreSet) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool held;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"empty file", ""s, false},
        {"file held by another program", "a.txt\r\n9\r\n2\r\n2\r\n1\r\n"s, true},
        {"file that starts with a NUL", "\0a.txt\r\n9\r\n"s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::ResetSettings();
        settingsStore.file = c.file;
        settingsStore.held = c.held;
        settings::LoadSettings();
        EXPECT_EQ(fake::CurrentSettings(), kDefaults);
        EXPECT_STREQ(settings::programDirectory.data(), "C:\\Zarnek\\");
        EXPECT_STREQ(settings::settingsPath.data(), "C:\\Zarnek\\Zarnek.ini");
    }
}

TEST_F(SettingsFile, LinesAreReadWhateverTheirEndsAndBlankLinesAreSkipped) {
    struct Case {
        std::string file;
        Values expected;
    };
    const Values items{"D:\\DATA\\ITEMS.TXT", 3, 2, LinkMode::Cradle, 1};
    const Values noName{"", 3, 2, LinkMode::Cradle, 1};
    const Case cases[] = {
        {"D:\\DATA\\ITEMS.TXT\r\n3\r\n3\r\n2\r\n1\r\n", items},
        {"D:\\DATA\\ITEMS.TXT\n3\n3\n2\n1\n", items},
        {"D:\\DATA\\ITEMS.TXT\r3\r3\r2\r1\r", items},
        {"D:\\DATA\\ITEMS.TXT\r\n\r\n\n3\r\r\r\n3\n\n2\r\n\r\n1", items},
        // A saved empty name: the first line is the name, the others stay in their places.
        {"\r\n3\r\n3\r\n2\r\n1\r\n", noName},
        {"\n3\n3\n2\n1\n", noName},
        {"\r3\r3\r2\r1\r", noName},
        {"\r\n\r\n\r\n3\r\n3\r\n\r\n2\r\n1\r\n", noName},
        {"\r\n", kDefaults},
        // Missing lines keep their defaults; further lines are ignored.
        {"x.txt\r\n12\r\n", {"x.txt", 12, 0, LinkMode::Direct, 0}},
        {"x.txt\r\n12\r\n4\r\n2\r\n1\r\n9\r\n", {"x.txt", 12, 3, LinkMode::Cradle, 1}},
        // The text ends at its first NUL byte.
        {"x.txt\r\n12\0\r\n4\r\n2\r\n1\r\n"s, {"x.txt", 12, 0, LinkMode::Direct, 0}},
        // A name is the whole line: spaces at its ends, and bytes outside ASCII, stay.
        {"   \r\n3\r\n", {"   ", 3, 0, LinkMode::Direct, 0}},
        {" D:\\a b.txt  \r\n3\r\n", {" D:\\a b.txt  ", 3, 0, LinkMode::Direct, 0}},
        {"D:\\M\xFC"
         "ller\\\xE4\tx.txt\r\n3\r\n",
         {"D:\\M\xFC"
          "ller\\\xE4\tx.txt",
          3, 0, LinkMode::Direct, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        EXPECT_EQ(LoadFrom(c.file), c.expected);
    }
}

TEST_F(SettingsFile, EachValueLineIsTakenOnlyWhenUsable) {
    struct Case {
        int line;  // 2 port, 3 rate, 4 link, 5 notice flag
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {2, "7abc", 7},
        {2, " 12", 12},
        {2, "\t+7", 7},
        {2, "0000000000000000000042", 42},
        {2, "255", 255},
        {2, "0", 1},
        {2, "256", 1},
        {2, "-5", 1},
        {2, "-0", 1},
        {2, "abc", 1},
        {2, "+", 1},
        // Would come out as 3 if it wrapped at 32 bits.
        {2, "4294967299", 1},
        {2, "99999999999999999999999999", 1},
        {3, "1", 0},
        {3, "5", 4},
        {3, "25", 1},
        {3, "0", 0},
        {3, "6", 0},
        {3, "a", 0},
        {4, "2", 1},
        {4, "1", 0},
        {4, "3", 0},
        {4, "0", 0},
        {5, "1", 1},
        {5, "10", 1},
        {5, "0", 0},
        {5, "2", 0},
        {5, "\xB1", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines{"a.txt", "9", "3", "2", "1"};
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        std::string file;
        for (const auto& l : lines) file += l + "\r\n";
        SCOPED_TRACE(testing::PrintToString(file));
        // No line's value is its default, so a refused line shows as the default coming back.
        Values expected{"a.txt", 9, 2, LinkMode::Cradle, 1};
        if (c.line == 2) expected.port = c.expected;
        if (c.line == 3) expected.rate = c.expected;
        if (c.line == 4) expected.link = static_cast<LinkMode>(c.expected);
        if (c.line == 5) expected.notify = c.expected;
        EXPECT_EQ(LoadFrom(file), expected);
    }
}

TEST_F(SettingsFile, ANameLongerThanTheRecordHoldsIsNotTakenInPart) {
    const std::string longest(259, 'n');
    const std::string tooLong(260, 'n');
    const std::string rest = "\r\n3\r\n2\r\n2\r\n1\r\n";
    EXPECT_EQ(LoadFrom(longest + rest), (Values{longest, 3, 1, LinkMode::Cradle, 1}));
    // The other lines are still read in their places.
    EXPECT_EQ(LoadFrom(tooLong + rest), (Values{"", 3, 1, LinkMode::Cradle, 1}));
}

TEST_F(SettingsFile, AUtf8ByteOrderMarkIsSkippedAndItsNameConvertedOrRefused) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string rest = "\r\n3\r\n2\r\n2\r\n1\r\n";
    struct Case {
        std::string file;
        Values expected;
        bool rejected;
    };
    const std::string longest(259, 'n');
    const Case cases[] = {
        {bom + "D:\\data\\items.txt" + rest,
         {"D:\\data\\items.txt", 3, 1, LinkMode::Cradle, 1},
         false},
        // UTF-8 for the code page's letters: ü and é reach the record in the code page.
        {bom + "D:\\M\xC3\xBCller\\caf\xC3\xA9.txt" + rest,
         {"D:\\M\xFCller\\caf\xE9.txt", 3, 1, LinkMode::Cradle, 1},
         false},
        // A character the code page cannot hold, or bytes that are no UTF-8: no name at all,
        // and the pass refuses to open anything; the other lines are read as usual.
        {bom + "D:\\\xD0\x96\xD1\x83\xD0\xBA.txt" + rest, {"", 3, 1, LinkMode::Cradle, 1}, true},
        {bom + "D:\\M\xFCller.txt" + rest, {"", 3, 1, LinkMode::Cradle, 1}, true},
        {bom + bom + "a.txt" + rest, {"", 3, 1, LinkMode::Cradle, 1}, true},
        {bom + longest + rest, {longest, 3, 1, LinkMode::Cradle, 1}, false},
        {bom + rest, {"", 3, 1, LinkMode::Cradle, 1}, false},
        {bom, kDefaults, false},
        // Without the mark the name is the code page's bytes, taken as they are.
        {"D:\\M\xC3\xBCller.txt" + rest,
         {"D:\\M\xC3\xBCller.txt", 3, 1, LinkMode::Cradle, 1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        EXPECT_EQ(LoadFrom(c.file), c.expected);
        EXPECT_EQ(settings::fileNameRejected, c.rejected);
        // A save never writes the mark: the file reads back as plain code-page text.
        settings::SaveSettings();
        ASSERT_EQ(settingsStore.writes.size(), 1u);
        EXPECT_FALSE(settingsStore.writes[0].starts_with(bom));
        EXPECT_EQ(LoadFrom(settingsStore.writes[0]), c.expected);
    }
}

TEST_F(SettingsFile, OnlyTheFirst280BytesAreRead) {
    // The notice flag's '1' as the 280th byte, then one byte further on.
    const std::string head = std::string(259, 'n') + "\r\n3\r\n2\r\n2";
    const std::string exact = head + std::string(280 - head.size() - 1, '\n') + "1";
    const std::string over = head + std::string(280 - head.size(), '\n') + "1\r\n";
    ASSERT_EQ(exact.size(), 280u);
    EXPECT_EQ(LoadFrom(exact).notify, 1);
    EXPECT_EQ(settingsStore.lastReadLimit, 280u);
    EXPECT_EQ(LoadFrom(over), (Values{std::string(259, 'n'), 3, 1, LinkMode::Cradle, 0}));
    EXPECT_EQ(settingsStore.lastReadLimit, 280u);
}

TEST_F(SettingsFile, SaveWritesTheFiveLinesByteForByte) {
    settings::LoadSettings();
    SetRecord({"D:\\DATA\\ITEMS.TXT", 3, 2, LinkMode::Cradle, 1});
    settings::SaveSettings();
    ASSERT_EQ(settingsStore.writes.size(), 1u);
    EXPECT_EQ(settingsStore.writes[0], "D:\\DATA\\ITEMS.TXT\r\n3\r\n3\r\n2\r\n1\r\n");
    EXPECT_EQ(settingsStore.writes[0].size(), 31u);
    EXPECT_EQ(settingsStore.lastPath, "C:\\Zarnek\\Zarnek.ini");

    SetRecord({"", 255, 4, LinkMode::Direct, 0});
    settings::SaveSettings();
    EXPECT_EQ(settingsStore.writes.back(), "\r\n255\r\n5\r\n1\r\n0\r\n");

    SetRecord({std::string(259, 'n'), 255, 4, LinkMode::Cradle, 1});
    settings::SaveSettings();
    EXPECT_EQ(settingsStore.writes.back(), std::string(259, 'n') + "\r\n255\r\n5\r\n2\r\n1\r\n");
    EXPECT_EQ(settingsStore.writes.back().size(), 275u);
}

TEST_F(SettingsFile, ANameThatLostItsNulIsWrittenOnlyToTheRecordsEnd) {
    settings::LoadSettings();
    settings::settingsRecord.fileName.fill('n');
    settings::SaveSettings();
    ASSERT_EQ(settingsStore.writes.size(), 1u);
    EXPECT_EQ(settingsStore.writes[0], std::string(259, 'n') + "\r\n1\r\n1\r\n1\r\n0\r\n");
}

TEST_F(SettingsFile, WhatIsSavedLoadsBackUnchanged) {
    const Values records[] = {
        {"D:\\DATA\\ITEMS.TXT", 3, 2, LinkMode::Cradle, 1},
        {"", 17, 4, LinkMode::Cradle, 1},  // an empty name too, now
        {"  spaced name  ", 1, 0, LinkMode::Direct, 0},
        {"C:\\\xC4rger\\\xFF.txt", 200, 3, LinkMode::Direct, 1},
        {std::string(259, '\xE9'), 255, 1, LinkMode::Cradle, 0},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(testing::PrintToString(r));
        fake::ResetSettings();
        settings::LoadSettings();
        SetRecord(r);
        settings::SaveSettings();
        ASSERT_EQ(settingsStore.writes.size(), 1u);
        EXPECT_EQ(LoadFrom(settingsStore.writes[0]), r);
    }
}

TEST_F(SettingsFile, WithoutASettingsPathNothingIsReadOrWritten) {
    // What the platform leaves when the directory is too deep to name the file.
    settingsStore.directory = "";
    settingsStore.file = "a.txt\r\n9\r\n2\r\n2\r\n1\r\n";
    settings::LoadSettings();
    EXPECT_EQ(fake::CurrentSettings(), kDefaults);
    EXPECT_EQ(settings::settingsPath[0], '\0');
    settings::SaveSettings();
    EXPECT_TRUE(settingsStore.writes.empty());
    EXPECT_EQ(settingsStore.lastPath, "");
}

}  // namespace
}  // namespace zarnek
