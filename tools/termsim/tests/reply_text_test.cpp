// Checks the unescaping of reply texts and the hex form of the wire log.
#include "reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek::termsim {
namespace {

// Raw literals keep the backslashes as a shell would pass them. \x takes one or two hex digits and
// no more, so \x123 is 0x12 followed by the character 3. An escaped backslash is used up first,
// which leaves the r after it an ordinary letter.
TEST(Unescape, TurnsCommandLineTextIntoReplyBytes) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {R"(ACK\r)", {'A', 'C', 'K', 0x0D}},
        {R"(ack\r)", {'a', 'c', 'k', 0x0D}},
        {R"(ACK\r\n)", {'A', 'C', 'K', 0x0D, 0x0A}},
        {R"(A\tB)", {'A', 0x09, 'B'}},
        {R"(\\r)", {'\\', 'r'}},
        {R"(\x41\x0d)", {0x41, 0x0D}},
        {R"(\xff\x7)", {0xFF, 0x07}},
        {R"(\x4BZ)", {0x4B, 'Z'}},
        {R"(\x123)", {0x12, '3'}},
        {"a=b", {'a', '=', 'b'}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Starts with a leftover byte to show that the output is replaced, not appended to, even
        // when the text is empty.
        Bytes out{0x99};
        std::string error;
        ASSERT_TRUE(unescape(c.text, out, error)) << c.text << ": " << error;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

// Covers a backslash with nothing after it, \x without a hex digit, and the upper-case \R, since
// escape letters are case-sensitive.
TEST(Unescape, RefusesEscapesItDoesNotKnow) {
    for (const char* text : {R"(ACK\)", R"(\q)", R"(\R)", R"(\x)", R"(\xZZ)", R"(\0)"}) {
        Bytes out;
        std::string error;
        EXPECT_FALSE(unescape(text, out, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(HexBytes, LowerCaseSpaceSeparated) {
    EXPECT_EQ(hex_bytes(Bytes{0x41, 0x43, 0x4B, 0x0D}), "41 43 4b 0d");
    EXPECT_EQ(hex_bytes(Bytes{0x00, 0xFF}), "00 ff");
    EXPECT_EQ(hex_bytes(Bytes{}), "");
}

}  // namespace
}  // namespace zarnek::termsim
