// The settings file over an in-memory store: defaults, a file that cannot be read, line
// structure, field coding, the 280-byte limit, refused names, UTF-8 and UTF-16 files, the exact
// bytes a save writes, and a save that is refused.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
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

TEST_F(SettingsFile, WithoutAFileTheDefaultsStandAndThePathsAreSet) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""s},
        {"file that starts with a NUL", "\0a.txt\r\n9\r\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::ResetSettings();
        settingsStore.file = c.file;
        EXPECT_TRUE(settings::LoadSettings().readable);
        EXPECT_EQ(fake::CurrentSettings(), kDefaults);
        EXPECT_FALSE(settings::fileNameRejected);
        EXPECT_STREQ(settings::programDirectory.data(), "C:\\Zarnek\\");
        EXPECT_STREQ(settings::settingsPath.data(), "C:\\Zarnek\\Zarnek.ini");
        EXPECT_TRUE(settings::SaveSettings());
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNoMissingOneAndIsNeverReplaced) {
    settingsStore.file = "a.txt\r\n9\r\n2\r\n2\r\n1\r\n";
    settingsStore.held = true;
    const settings::SettingsLoad load = settings::LoadSettings();
    EXPECT_FALSE(load.readable);
    EXPECT_EQ(load.why,
              "cannot read the settings file C:\\Zarnek\\Zarnek.ini: another program "
              "keeps it locked");
    EXPECT_EQ(fake::CurrentSettings(), kDefaults);
    // Even once the other program has let go, nothing of this run replaces it.
    settingsStore.held = false;
    EXPECT_FALSE(settings::SaveSettings());
    EXPECT_TRUE(settingsStore.writes.empty());
    EXPECT_EQ(*settingsStore.file, "a.txt\r\n9\r\n2\r\n2\r\n1\r\n");
}

TEST_F(SettingsFile, ARefusedSaveIsToldOnceAndTheRecordKeepsItsValues) {
    static std::vector<std::string> told;
    told.clear();
    settings::settingsNote = [](std::string_view line) { told.emplace_back(line); };
    settingsStore.file = "a.txt\r\n9\r\n2\r\n2\r\n1\r\n";
    settingsStore.writable = false;
    settings::LoadSettings();
    SetRecord({"b.txt", 3, 0, LinkMode::Direct, 0});
    EXPECT_FALSE(settings::SaveSettings());
    EXPECT_FALSE(settings::SaveSettings());
    EXPECT_EQ(told, std::vector<std::string>{"the settings were not saved: C:\\Zarnek\\Zarnek.ini: "
                                             "it is read-only"});
    EXPECT_EQ(fake::CurrentSettings(), (Values{"b.txt", 3, 0, LinkMode::Direct, 0}));
    EXPECT_EQ(*settingsStore.file, "a.txt\r\n9\r\n2\r\n2\r\n1\r\n");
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
         "ller\\\xE4x.txt\r\n3\r\n",
         {"D:\\M\xFC"
          "ller\\\xE4x.txt",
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

TEST_F(SettingsFile, ANameThatTheRuleRefusesIsNotTakenAndTheOtherLinesAreRead) {
    const std::string longest(259, 'n');
    const std::string rest = "\r\n3\r\n2\r\n2\r\n1\r\n";
    EXPECT_EQ(LoadFrom(longest + rest), (Values{longest, 3, 1, LinkMode::Cradle, 1}));
    EXPECT_FALSE(settings::fileNameRejected);
    struct Case {
        std::string name;
        bool keptForTheSave;  // what the file held is written back while no name replaces it
    };
    // Too long (never cut: a cut name names another file), or with a control byte, as the
    // command line and the settings forms refuse them: an escape sequence must not reach the
    // terminal, nor a tab the file system.
    const Case cases[] = {
        {std::string(260, 'n'), false}, {"\x1B[2J\x1B[Hitems.txt", true},
        {"items\t.txt", true},          {"\x01", true},
        {"a.txt\x7F", false},  // DEL is no control byte here: taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::string file = c.name + rest;
        const Values loaded = LoadFrom(file);
        if (c.name == "a.txt\x7F") {
            EXPECT_EQ(loaded.fileName, c.name);
            continue;
        }
        EXPECT_EQ(loaded, (Values{"", 3, 1, LinkMode::Cradle, 1}));
        EXPECT_TRUE(settings::fileNameRejected);
        settings::SaveSettings();
        ASSERT_EQ(settingsStore.writes.size(), 1u);
        EXPECT_EQ(settingsStore.writes[0], c.keptForTheSave ? file : rest);
        EXPECT_EQ(std::string(settings::refusedFileName.data()), c.keptForTheSave ? c.name : "");
    }
    // A name given since replaces it.
    LoadFrom("\x1B[2Jitems.txt" + rest);
    SetRecord({"new.txt", 3, 1, LinkMode::Cradle, 1});
    settings::fileNameRejected = false;
    settings::SaveSettings();
    EXPECT_EQ(settingsStore.writes.back(), "new.txt" + rest);
}

TEST_F(SettingsFile, AUtf16FileIsReadAsItsTextAndSavedInTheCodePage) {
    // As Notepad saves "Unicode" (little-endian) and "Unicode big endian", each with its mark.
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return out;
    };
    const std::u16string rest = u"\r\n3\r\n2\r\n2\r\n1\r\n";
    const std::u16string longest(259, u'\u00E9');
    struct Case {
        std::u16string text;
        Values expected;
        bool rejected;
    };
    const Values none{"", 3, 1, LinkMode::Cradle, 1};
    const Case cases[] = {
        {u"D:\\M\u00FCller\\caf\u00E9.txt" + rest,
         {"D:\\M\xFCller\\caf\xE9.txt", 3, 1, LinkMode::Cradle, 1},
         false},
        // 259 letters of two UTF-8 bytes each: fileName counts the code page's bytes.
        {longest + rest, {std::string(259, '\xE9'), 3, 1, LinkMode::Cradle, 1}, false},
        {longest + u"\u00E9" + rest, none, true},
        // Outside the code page, a surrogate without its partner, a control character.
        {u"D:\\\u0416\u0443\u043A.txt" + rest, none, true},
        {u"D:\\\U0001F600.txt" + rest, none, true},
        {u"D:\\\xD83D.txt" + rest, none, true},
        {u"a\u001B.txt" + rest, none, true},
        // The text ends at its first U+0000; blank lines and LF line ends as in a plain file.
        {u"a.txt\n\n7" + std::u16string(1, u'\0') + u"\n4",
         {"a.txt", 7, 0, LinkMode::Direct, 0},
         false},
    };
    for (const bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            const std::string file = utf16(c.text, bigEndian);
            SCOPED_TRACE(testing::PrintToString(file));
            EXPECT_EQ(LoadFrom(file), c.expected);
            EXPECT_EQ(settings::fileNameRejected, c.rejected);
            // Saved in the code page, without a mark: it reads back as the same record.
            settings::SaveSettings();
            ASSERT_EQ(settingsStore.writes.size(), 1u);
            const std::string saved = settingsStore.writes[0];
            EXPECT_EQ(saved.substr(0, saved.find('\r')), c.expected.fileName);
            EXPECT_EQ(LoadFrom(saved), c.expected);
        }
    }
    // An odd last byte is no character; a file of the mark alone holds nothing.
    EXPECT_EQ(LoadFrom(utf16(u"a.txt\r\n9", false) + "7"),
              (Values{"a.txt", 9, 0, LinkMode::Direct, 0}));
    EXPECT_EQ(LoadFrom("\xFF\xFE"), kDefaults);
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
    EXPECT_EQ(LoadFrom(over), (Values{std::string(259, 'n'), 3, 1, LinkMode::Cradle, 0}));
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
