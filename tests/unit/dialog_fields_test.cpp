// The settings dialog's field rules: the port field's correction from the text typed into it,
// and the file name that OK takes from the name field.
#include "ui/dialog_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zarnek {
namespace {

using ui::CorrectPortField;
using ui::ReadUnsignedField;

TEST(PortField, EveryTextIsCorrectedToAPortFrom1To255) {
    struct Case {
        const char* text;
        int value;     // portNumber afterwards
        bool rewrite;  // the field gets `value` as its new text
    };
    const Case cases[] = {
        {"1", 1, false},
        {"7", 7, false},
        {"255", 255, false},
        {"0", 1, true},
        {"256", 255, true},
        {"007", 7, true},
        {"0300", 255, true},
        {"00", 1, true},
        {"", 1, true},              // an emptied field gets 1 back at once
        {" 12", 12, false},         // leading blanks are allowed and left alone
        {"12a", 1, true},           // no number
        {"-5", 1, true},            // no unsigned number
        {"2147483647", 255, true},  // the largest positive 32-bit value
        {"2147483648", 1, true},    // 2^31, negative as a signed value
        {"4294967295", 1, true},    // the largest 32-bit value, -1 as a signed value
        {"4294967296", 1, true},    // does not fit 32 bits: no number
        {"99999999999999999999", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const ui::PortCorrection fix = CorrectPortField(ReadUnsignedField(c.text), c.text);
        EXPECT_EQ(fix.value, c.value);
        EXPECT_EQ(fix.rewrite, c.rewrite);
        // The rewritten text is a change of its own, which must come to rest at once.
        if (fix.rewrite) {
            const std::string again = std::to_string(fix.value);
            const ui::PortCorrection next =
                CorrectPortField(ReadUnsignedField(again.c_str()), again.c_str());
            EXPECT_EQ(next.value, fix.value);
            EXPECT_FALSE(next.rewrite);
        }
    }
}

TEST(PortField, NumbersReadAsAnUnsignedDialogFieldReadsThem) {
    struct Case {
        const char* text;
        bool isNumber;
        unsigned value;
    };
    const Case cases[] = {
        {"0", true, 0},           {"  42", true, 42}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"", false, 0},     {" ", false, 0},
        {"4 2", false, 0},        {"42 ", false, 0},  {"+4", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const ui::FieldNumber n = ReadUnsignedField(c.text);
        EXPECT_EQ(n.isNumber, c.isNumber);
        if (c.isNumber) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

TEST(FileNameField, OkStoresTheWholeNameWithoutOneFinalSeparatorOrRefusesIt) {
    using ui::NameFault;
    struct Case {
        std::string text;
        NameFault fault;
        std::string stored;  // when taken
    };
    const std::string longest(259, 'n');
    const Case cases[] = {
        {"C:\\Zarnek\\", NameFault::None, "C:\\Zarnek"},
        {"C:\\Zarnek\\\\", NameFault::None, "C:\\Zarnek\\"},  // only one is dropped
        {"\\", NameFault::None, ""},
        {"D:\\DATA\\ITEMS.TXT", NameFault::None, "D:\\DATA\\ITEMS.TXT"},
        {"", NameFault::None, ""},
        // Blanks at the ends are no part of a typed name, those inside are.
        {"  C:\\My Data\\items.txt  ", NameFault::None, "C:\\My Data\\items.txt"},
        {" C:\\Zarnek\\ ", NameFault::None, "C:\\Zarnek"},
        {"   ", NameFault::None, ""},
        {" " + longest + " ", NameFault::None, longest},
        // Names of 256 to 259 characters are taken whole; a longer one is never cut.
        {std::string(256, 'n'), NameFault::None, std::string(256, 'n')},
        {longest, NameFault::None, longest},
        {longest + "\\", NameFault::None, longest},
        {longest + "n", NameFault::TooLong, ""},
        {longest + "n\\", NameFault::TooLong, ""},
        {std::string(1000, 'n'), NameFault::TooLong, ""},
        // Control bytes, as a paste or Ctrl-V puts them into the field.
        {"a\tb.txt", NameFault::ControlByte, ""},
        {"a.txt\r\n7", NameFault::ControlByte, ""},
        {"\x1B", NameFault::ControlByte, ""},
        {"M\xFCller.txt", NameFault::None, "M\xFCller.txt"},
        // The settings file would read these bytes back as its own byte-order mark.
        {"\xEF\xBB\xBF"
         "a.txt",
         NameFault::ByteOrderMark, ""},
        {"a\xEF\xBB\xBF.txt", NameFault::None, "a\xEF\xBB\xBF.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        settings::PathBuffer fileName{};
        std::copy_n("old.txt", 8, fileName.begin());
        EXPECT_EQ(ui::TakeFileName(c.text, '\\', fileName), c.fault);
        // A refused name leaves the one the record held.
        EXPECT_EQ(std::string(fileName.data()), c.fault == NameFault::None ? c.stored : "old.txt");
    }
    settings::PathBuffer fileName{};
    EXPECT_EQ(ui::TakeFileName("/home/me/zarnek/", '/', fileName), NameFault::None);
    EXPECT_STREQ(fileName.data(), "/home/me/zarnek");
}

}  // namespace
}  // namespace zarnek
