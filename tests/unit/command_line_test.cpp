// The command line over an in-memory settings file: the worked examples, how blanks, quotes and
// bytes outside ASCII are read, the 280-byte limit, and file fields that cannot be taken.
#include "settings/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/support/fake_code_page.h"
#include "tests/support/fake_settings_store.h"

namespace zarnek {
namespace {

using fake::settingsStore;
using settings::LinkMode;
using Values = fake::SettingsValues;
using namespace std::literals;

const std::string kOldFile = "D:\\old\\list.txt\r\n5\r\n4\r\n2\r\n1\r\n";
const Values kOld{"D:\\old\\list.txt", 5, 3, LinkMode::Cradle, 1};

// The text SaveSettings must write for `v`, spelled out.
std::string FileText(const Values& v) {
    return v.fileName + "\r\n" + std::to_string(v.port) + "\r\n" + std::to_string(v.rate + 1) +
           "\r\n" + std::to_string(static_cast<int>(v.link) + 1) + "\r\n" +
           std::to_string(v.notify) + "\r\n";
}

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override { Start(kOldFile); }

    // A fresh start with `file` as the settings file.
    static void Start(const std::optional<std::string>& file) {
        fake::ResetSettings();
        settingsStore.file = file;
        settings::LoadSettings();
    }

    // Starts with the old settings, parses `text` and checks what every non-empty text must
    // leave: one save of exactly the record, and unattended mode.
    static Values Parse(const std::string& text) {
        Start(kOldFile);
        settings::ParseCommandLine(text.c_str());
        const Values now = fake::CurrentSettings();
        EXPECT_TRUE(settings::unattended);
        EXPECT_EQ(settingsStore.writes.size(), 1u);
        if (!settingsStore.writes.empty()) {
            EXPECT_EQ(settingsStore.writes[0], FileText(now));
        }
        return now;
    }
};

TEST_F(CommandLine, WorkedExamples) {
    struct Case {
        const char* text;
        Values expected;
    };
    const Case cases[] = {
        {"D:\\data\\items.txt,3,2,1,0", {"D:\\data\\items.txt", 3, 1, LinkMode::Direct, 0}},
        {"D:\\data\\items.txt,12,5,2,1", {"D:\\data\\items.txt", 12, 4, LinkMode::Cradle, 1}},
        {"D:\\data\\items.txt", {"D:\\data\\items.txt", 5, 3, LinkMode::Cradle, 1}},
        {"D:\\data\\items.txt,,4", {"D:\\data\\items.txt", 4, 3, LinkMode::Cradle, 1}},
        {"D:\\My Data\\items.txt , 3", {"D:\\My Data\\items.txt", 3, 3, LinkMode::Cradle, 1}},
        {"items.txt,300,9,3,7", {"items.txt", 5, 3, LinkMode::Cradle, 1}},
        {"items.txt,03,25,1x,0x", {"items.txt", 3, 1, LinkMode::Direct, 0}},
        {"items.txt,-3,0,0,2", {"items.txt", 5, 3, LinkMode::Cradle, 1}},
        {",,,,", kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Parse(c.text), c.expected);
        EXPECT_FALSE(settings::fileNameRejected);
    }
    Parse(cases[0].text);
    EXPECT_EQ(settingsStore.writes[0], "D:\\data\\items.txt\r\n3\r\n2\r\n1\r\n0\r\n");
    EXPECT_EQ(settingsStore.writes[0].size(), 31u);
}

TEST_F(CommandLine, ARateFieldInBitsPerSecondIsThatRate) {
    struct Case {
        const char* field;
        int rate;
    };
    // Read by their first byte, 57600 would be 9600 and 19200 would be 115200.
    const Case cases[] = {
        {"115200", 0}, {"57600", 1}, {"38400", 2}, {"19200", 3}, {"9600", 4},  {" 57 600 ", 1},
        {"5", 4},      {"25", 1},    {"1x", 0},    {"96000", 3}, {"x9600", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Parse(std::string("a.txt,9,") + c.field).rate, c.rate);
    }
}

TEST_F(CommandLine, FieldsGivenAndNotTakenAreListedWithWhatTheyHeld) {
    using settings::CommandField;
    using NotTaken = std::vector<settings::FieldNotTaken>;
    struct Case {
        std::string text;
        NotTaken expected;
    };
    const Case cases[] = {
        {"items.txt,9,57600", {}},
        {"items.txt,256", {{CommandField::Port, "256"}}},
        {"items.txt,x9", {{CommandField::Port, "x9"}}},
        // As given between the commas, blanks inside kept and those around it dropped.
        {"a.txt, 2 56 ,\t7 ", {{CommandField::Port, "2 56"}, {CommandField::Rate, "7"}}},
        {"a.txt,0,0,0,2",
         {{CommandField::Port, "0"},
          {CommandField::Rate, "0"},
          {CommandField::Link, "0"},
          {CommandField::Notify, "2"}}},
        // Control bytes inside are kept, for the caller to show escaped.
        {"a.txt,3,x\x1B[2J,3", {{CommandField::Rate, "x\x1B[2J"}, {CommandField::Link, "3"}}},
        // Taken by their first byte, left out, empty, or past the fifth: nothing to tell.
        {"items.txt,03,25,1x,0x", {}},
        {"a.txt,,,,", {}},
        {",,,,", {}},
        {"a.txt,3,1,1,0,junk,9", {}},
        // A refused file field is told by the pass, which fails as for a file that does not open.
        {"a\"b.txt,7", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Start(kOldFile);
        const NotTaken notTaken = settings::ParseCommandLine(c.text.c_str());
        EXPECT_EQ(notTaken.size(), c.expected.size());
        for (std::size_t i = 0; i < std::min(notTaken.size(), c.expected.size()); ++i) {
            EXPECT_EQ(notTaken[i].field, c.expected[i].field) << i;
            EXPECT_EQ(notTaken[i].given, c.expected[i].given) << i;
        }
        // Each keeps the loaded value.
        const auto value = [](const Values& v, CommandField field) {
            switch (field) {
                case CommandField::Port:
                    return v.port;
                case CommandField::Rate:
                    return v.rate;
                case CommandField::Link:
                    return static_cast<int>(v.link);
                case CommandField::Notify:
                    return v.notify;
                case CommandField::File:
                    break;
            }
            return -1;
        };
        for (const auto& f : notTaken) {
            EXPECT_EQ(value(fake::CurrentSettings(), f.field), value(kOld, f.field));
        }
    }
    Start(kOldFile);
    EXPECT_TRUE(settings::ParseCommandLine("").empty());
}

TEST_F(CommandLine, AnEmptyTextChangesNothing) {
    settings::ParseCommandLine("");
    EXPECT_EQ(fake::CurrentSettings(), kOld);
    EXPECT_TRUE(settingsStore.writes.empty());
    EXPECT_FALSE(settings::unattended);
    EXPECT_FALSE(settings::fileNameRejected);
}

TEST_F(CommandLine, ATextWithoutFieldsStillSavesAndRunsUnattended) {
    for (const char* text : {",", ",,,,,,,", " ", "\t\r\n\x01", ", ,\t, ,"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(Parse(text), kOld);
    }
    // Without a settings file the saved empty name reads back as an empty name.
    Start(std::nullopt);
    settings::ParseCommandLine(",,,,");
    ASSERT_EQ(settingsStore.writes.size(), 1u);
    EXPECT_EQ(settingsStore.writes[0], "\r\n1\r\n1\r\n1\r\n0\r\n");
    const std::string saved = settingsStore.writes[0];
    Start(saved);
    EXPECT_EQ(fake::CurrentSettings(), (Values{"", 1, 0, LinkMode::Direct, 0}));
}

TEST_F(CommandLine, BlanksQuotesAndBytesOutsideAscii) {
    struct Case {
        std::string text;
        Values expected;
    };
    const Case cases[] = {
        // The file field: blanks inside kept, blanks around it and one pair of quotes removed.
        {"D:\\My Data\\items.txt,3", {"D:\\My Data\\items.txt", 3, 3, LinkMode::Cradle, 1}},
        {" \t D:\\My  Data\\a.txt \t ,2", {"D:\\My  Data\\a.txt", 2, 3, LinkMode::Cradle, 1}},
        {"\"D:\\My Data\\a.txt\",2", {"D:\\My Data\\a.txt", 2, 3, LinkMode::Cradle, 1}},
        {"  \"D:\\My Data\\a.txt\" ,2", {"D:\\My Data\\a.txt", 2, 3, LinkMode::Cradle, 1}},
        {"\" a.txt \"", {" a.txt ", 5, 3, LinkMode::Cradle, 1}},
        // Blanks in the other fields are dropped; a field of blanks alone does not exist.
        {"a.txt, 1 2 ,\t3 ,  2", {"a.txt", 12, 2, LinkMode::Cradle, 1}},
        {"a.txt, ,\t,7", {"a.txt", 7, 3, LinkMode::Cradle, 1}},
        {" ,\t,b.txt,9", {"b.txt", 9, 3, LinkMode::Cradle, 1}},
        // Bytes 0x80 to 0xFF are bytes like others, in every field.
        {"D:\\M\xFC"
         "ller\\\xE4pfel.txt,7",
         {"D:\\M\xFC"
          "ller\\\xE4pfel.txt",
          7, 3, LinkMode::Cradle, 1}},
        {"\xC4.txt", {"\xC4.txt", 5, 3, LinkMode::Cradle, 1}},
        {"a.txt,3\xB3,\xB2,1", {"a.txt", 3, 3, LinkMode::Direct, 1}},
        {"a.txt,\xB3,2", {"a.txt", 5, 1, LinkMode::Cradle, 1}},
        // Ports: a sign, leading zeros, and numbers too large for 32 bits.
        {"a.txt,+7", {"a.txt", 7, 3, LinkMode::Cradle, 1}},
        {"a.txt,0000000000000000000000009", {"a.txt", 9, 3, LinkMode::Cradle, 1}},
        {"a.txt,4294967299", {"a.txt", 5, 3, LinkMode::Cradle, 1}},
        {"a.txt,-4294967295", {"a.txt", 5, 3, LinkMode::Cradle, 1}},
        {"a.txt,256", {"a.txt", 5, 3, LinkMode::Cradle, 1}},
        {"a.txt,x", {"a.txt", 5, 3, LinkMode::Cradle, 1}},
        // A sixth field and those after it are ignored.
        {"a.txt,3,2,1,0,9,1", {"a.txt", 3, 1, LinkMode::Direct, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Parse(c.text), c.expected);
        EXPECT_FALSE(settings::fileNameRejected);
    }
}

TEST_F(CommandLine, ATextQuotedAsAWholeIsTakenWithoutItsQuotes) {
    struct Case {
        std::string text;
        Values expected;
    };
    const Case cases[] = {
        // As a shortcut or a scheduled task writes it.
        {"\"C:\\data\\my items.txt,3,1,1,0\"",
         {"C:\\data\\my items.txt", 3, 0, LinkMode::Direct, 0}},
        {"\" a.txt , 2 \" \t ", {"a.txt", 2, 3, LinkMode::Cradle, 1}},
        {"\"a.txt,,4\"", {"a.txt", 4, 3, LinkMode::Cradle, 1}},
        // Without a comma the quotes are the file field's own, and the blanks inside them stay.
        {"\" a b.txt \"", {" a b.txt ", 5, 3, LinkMode::Cradle, 1}},
        // Quotes around the file field alone, or around several parts, are no whole-text pair.
        {"\"C:\\my items.txt\",3,1,1,0", {"C:\\my items.txt", 3, 0, LinkMode::Direct, 0}},
        {"\"a.txt\",\"2\"", {"a.txt", 5, 3, LinkMode::Cradle, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Parse(c.text), c.expected);
        EXPECT_FALSE(settings::fileNameRejected);
    }
}

TEST_F(CommandLine, AFileFieldStillHoldingAQuoteIsRefusedAndTheRestTaken) {
    struct Case {
        std::string text;
        Values expected;
    };
    const Case cases[] = {
        {"\"a.txt,2", {kOld.fileName, 2, 3, LinkMode::Cradle, 1}},
        {"a.txt\",2", {kOld.fileName, 2, 3, LinkMode::Cradle, 1}},
        {"\"\"a.txt\"\"", kOld},
        {"\"", kOld},
        {"a\"b.txt,2,1", {kOld.fileName, 2, 0, LinkMode::Cradle, 1}},
        // A comma ends a field inside quotes too; the rate is then the '2' of `2"`.
        {"\"D:\\a,b.txt\",2", {kOld.fileName, 5, 1, LinkMode::Cradle, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Parse(c.text), c.expected);
        EXPECT_TRUE(settings::fileNameRejected);
        // The saved file keeps the loaded name.
        EXPECT_EQ(settingsStore.writes[0], FileText(c.expected));
    }
}

TEST_F(CommandLine, AFileFieldWithACharacterTheCodePageCannotHoldIsRefused) {
    struct Case {
        std::string text;
        bool rejected;
    };
    // '?' stands for a character that the 8-bit command line could not hold. Where the file
    // field lies must be found exactly, past blanks, its own quotes and a whole-text pair.
    const Case cases[] = {
        {"D:\\???.txt,7", true},   {" \t abc? ,7", true}, {"  \"abc?\" ,7", true},
        {"\"abc?,7\"", true},      {"\"abc?\",7", true},  {"abc.txt,7?", false},
        {"\"abc.txt,7?\"", false}, {"?,7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Start(kOldFile);
        fake::codePage.unheld = "?";
        settings::ParseCommandLine(c.text.c_str());
        EXPECT_EQ(settings::fileNameRejected, c.rejected);
        const Values now = fake::CurrentSettings();
        EXPECT_EQ(now.fileName, c.rejected ? kOld.fileName : "abc.txt");
        EXPECT_EQ(now.port, 7);
        ASSERT_EQ(settingsStore.writes.size(), 1u);
        EXPECT_EQ(settingsStore.writes[0], FileText(now));
    }
}

TEST_F(CommandLine, OnlyTheFirst280BytesCountBlanksIncluded) {
    // "a.txt," then blanks, then the port: its '3' is the 280th byte, then the 281st.
    const std::string head = "a.txt,";
    EXPECT_EQ(Parse(head + std::string(273, ' ') + "3").port, 3);
    EXPECT_EQ(Parse(head + std::string(274, ' ') + "3").port, 5);
    EXPECT_EQ(Parse(head + std::string(273, ' ') + "34").port, 3);
    // A name that ends within the limit is whole, whatever comes after it.
    const std::string name(250, 'n');
    EXPECT_EQ(Parse(name + "," + std::string(40, ',') + "7"),
              (Values{name, 5, 3, LinkMode::Cradle, 1}));
    EXPECT_FALSE(settings::fileNameRejected);
}

TEST_F(CommandLine, AFileFieldThatCannotBeTakenKeepsTheLoadedNameAndIsFlagged) {
    const std::string longest(259, 'n');
    EXPECT_EQ(Parse(longest + ",255,5,2,1").fileName, longest);
    EXPECT_FALSE(settings::fileNameRejected);
    EXPECT_EQ(settingsStore.writes[0].size(), 275u);

    const std::string cases[] = {
        std::string(260, 'n') + ",7,1,1,0",
        std::string(280, 'n'),
        // A name that the limit cuts would be a prefix of the one given: another file.
        std::string(30, ',') + std::string(300, 'n'),
        std::string(30, ',') + "D:\\My Data\\" + std::string(250, 'n'),
        "\"\",7,1,1,0",
        " \"\" ,7,1,1,0",
        // No Windows name holds a control byte; a CR or LF would break the settings file's lines.
        "a\tb.txt,7,1,1,0",
        "a\r\n7\r\nb.txt,7,1,1,0",
        "\"a.txt\x01\",7,1,1,0",
        // The settings file would read these bytes back as its own byte-order mark.
        "\xEF\xBB\xBF"
        "a.txt,7,1,1,0",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const Values now = Parse(text);
        EXPECT_TRUE(settings::fileNameRejected);
        EXPECT_EQ(now.fileName, kOld.fileName);
        // The other fields are taken and saved as usual.
        if (text.find(",7,1,1,0") != std::string::npos) {
            EXPECT_EQ(now, (Values{kOld.fileName, 7, 0, LinkMode::Direct, 0}));
        } else {
            EXPECT_EQ(now, kOld);
        }
    }
}

// The parse alone gives what the fields give and touches nothing: not the record, not the
// file-name flag, not unattended mode, not the settings file.
TEST_F(CommandLine, TheFieldsAloneChangeNothing) {
    struct Case {
        const char* text;
        std::vector<bool> taken;
        bool fileRefused;
        std::size_t notTaken;
    };
    const Case cases[] = {
        {"new.txt,7,2,1,0", {true, true, true, true, true}, false, 0},
        {"new.txt,0", {true, false, false, false, false}, false, 1},
        {"\"\",300,9", {false, false, false, false, false}, true, 2},
        {"", {false, false, false, false, false}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Start(kOldFile);
        const settings::CommandFields fields = settings::ParseCommandFields(c.text);
        for (std::size_t i = 0; i < settings::kCommandFieldCount; ++i) {
            EXPECT_EQ(fields.taken[i], c.taken[i]) << "field " << i;
        }
        EXPECT_EQ(fields.fileRefused, c.fileRefused);
        EXPECT_EQ(fields.notTaken.size(), c.notTaken);
        EXPECT_EQ(fake::CurrentSettings(), kOld);
        EXPECT_FALSE(settings::fileNameRejected);
        EXPECT_FALSE(settings::unattended);
        EXPECT_TRUE(settingsStore.writes.empty());
    }
    const settings::CommandFields all = settings::ParseCommandFields("new.txt,7,2,1,0");
    EXPECT_EQ(std::string(all.values.fileName.data()), "new.txt");
    EXPECT_EQ(all.values.portNumber, 7);
    EXPECT_EQ(all.values.rateIndex, 1);
    EXPECT_EQ(all.values.linkMode, LinkMode::Direct);
    EXPECT_EQ(all.values.notifySuccess, 0);
}

// What a port's run is started with is read back there as the very values it was written from.
TEST(CommandFieldsText, EveryValueOfEveryFieldIsReadBackAsWritten) {
    for (const int port : {settings::kMinPort, 42, settings::kMaxPort}) {
        for (std::int32_t rate = 0; rate < settings::kRateRows; ++rate) {
            for (const LinkMode link : {LinkMode::Direct, LinkMode::Cradle}) {
                for (const std::int32_t notify : {0, 1}) {
                    settings::SettingsRecord record;
                    const std::string name = "C:\\My Data\\items " + std::to_string(port) + ".txt";
                    *std::copy(name.begin(), name.end(), record.fileName.begin()) = '\0';
                    record.portNumber = port;
                    record.rateIndex = rate;
                    record.linkMode = link;
                    record.notifySuccess = notify;
                    const std::string text = settings::CommandFieldsText(record);
                    const settings::CommandFields back = settings::ParseCommandFields(text.c_str());
                    SCOPED_TRACE(text);
                    EXPECT_EQ(back.taken, (std::array<bool, 5>{true, true, true, true, true}));
                    EXPECT_EQ(std::string(back.values.fileName.data()), name);
                    EXPECT_EQ(back.values.portNumber, port);
                    EXPECT_EQ(back.values.rateIndex, rate);
                    EXPECT_EQ(back.values.linkMode, link);
                    EXPECT_EQ(back.values.notifySuccess, notify);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zarnek

namespace zarnek {
namespace {

TEST(NumericFields, TheFirstOneHoldingAByteOutsideAsciiIsNamed) {
    // UTF-8 as the Windows build hands it over: "３" is a full-width 3.
    struct Row {
        const char* text;
        const char* field;
    };
    const Row rows[] = {
        {"items.txt,3,1,1,0", ""},
        {"D:\\Müller\\Жук.txt,3", ""},  // the file field is a name, not a number
        {"items.txt,\xef\xbc\x93", "\xef\xbc\x93"},
        {"items.txt, 3 ,1, \xef\xbc\x92 ,0", "\xef\xbc\x92"},
        {"items.txt,3,1,1,\xc2\xb9", "\xc2\xb9"},
        // Blank fields and runs of commas do not count, as the parser takes them.
        {"items.txt,, \t ,\xef\xbc\x93", "\xef\xbc\x93"},
        {"\"D:\\my items.txt,\xef\xbc\x93\"", "\xef\xbc\x93"},
        // Past the fifth field nothing is read.
        {"a,3,1,1,0,\xef\xbc\x93", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(settings::NumericFieldOutsideAscii(r.text), r.field) << r.text;
    }
}

}  // namespace
}  // namespace zarnek
