// Checks the record checksum, frame classification and frame assembly.
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnek::termsim {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A record as the PC would send it: data, H, L (CR replaced), CR.
Bytes record(const Bytes& data) {
    Bytes frame = data;
    const CheckBytes c = checksum_bytes(data);
    frame.push_back(c.high);
    frame.push_back(c.low);
    frame.push_back(kCr);
    return frame;
}

struct ChecksumCase {
    const char* name;
    Bytes data;
    Bytes expected_frame;
};

TEST(Checksum, MatchesTheLineFormatIncludingCrSubstitution) {
    const Bytes sum_0d00 = [] {
        Bytes d(13, 0xFF);  // 13 * 255 = 0x0CF3
        d.push_back(0x0D);  // -> 0x0D00: H would be CR
        return d;
    }();
    const Bytes sum_0d0d = [] {
        Bytes d(13, 0xFF);
        d.push_back(0x1A);  // -> 0x0D0D: both would be CR
        return d;
    }();
    const std::vector<ChecksumCase> cases = {
        {"AB", bytes("AB"), {0x41, 0x42, 0x00, 0x83, 0x0D}},
        {"ZZY", bytes("ZZY"), {0x5A, 0x5A, 0x59, 0x01, 0x0E, 0x0D}},
        {"empty", {}, {0x00, 0x00, 0x0D}},
        {"high is CR", sum_0d00,
         [&] {
             Bytes f = sum_0d00;
             f.insert(f.end(), {0x0E, 0x00, 0x0D});
             return f;
         }()},
        {"both are CR", sum_0d0d,
         [&] {
             Bytes f = sum_0d0d;
             f.insert(f.end(), {0x0E, 0x0E, 0x0D});
             return f;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record(c.data), c.expected_frame) << c.name;
        const Classified k = classify(c.expected_frame);
        EXPECT_EQ(k.kind, FrameKind::kRecord) << c.name;
        EXPECT_EQ(k.defect, Defect::kNone) << c.name;
        EXPECT_EQ(Bytes(k.data.begin(), k.data.end()), c.data) << c.name;
    }
}

TEST(Checksum, SumsPastSixteenBitsWrapLikeThePc) {
    // Only H = (S / 256) % 256 goes on the line, so a sum of 0x10041 looks like 0x0041.
    Bytes data(257, 0xFF);  // 65535
    data.push_back(0x42);   // 65601 = 0x10041
    EXPECT_EQ(checksum_bytes(data), (CheckBytes{0x00, 0x41}));
}

struct ClassifyCase {
    const char* name;
    Bytes frame;
    FrameKind kind;
    Defect defect;
};

TEST(Classify, SortsFramesByTheirExactBytes) {
    Bytes longest(kMaxRecordData, 'x');
    Bytes too_long(kMaxRecordData + 1, 'x');
    Bytes wrong_high = record(bytes("AB"));
    wrong_high[2] = 0x01;
    Bytes wrong_low = record(bytes("AB"));
    wrong_low[3] = 0x84;
    // L = 13 travels as 0x0E; a terminal that forgot the substitution would refuse this one.
    const Bytes sum_13 = {0x0C, 0x01};
    // Genuinely 14: the same L on the line, and also valid.
    const Bytes sum_14 = {0x0C, 0x02};
    const std::vector<ClassifyCase> cases = {
        {"greeting", bytes("VORTAN\r"), FrameKind::kGreeting, Defect::kNone},
        {"end", bytes("OVER\r"), FrameKind::kEnd, Defect::kNone},
        {"greeting with a prefix", bytes("xVORTAN\r"), FrameKind::kRecord, Defect::kChecksum},
        {"greeting in lower case", bytes("vortan\r"), FrameKind::kRecord, Defect::kChecksum},
        {"end marker record-like", bytes("OVR\r"), FrameKind::kRecord, Defect::kChecksum},
        {"lone CR", bytes("\r"), FrameKind::kBad, Defect::kShort},
        {"two bytes", bytes("A\r"), FrameKind::kBad, Defect::kShort},
        {"three bytes, wrong sum", bytes("AB\r"), FrameKind::kRecord, Defect::kChecksum},
        {"wrong H", wrong_high, FrameKind::kRecord, Defect::kChecksum},
        {"wrong L", wrong_low, FrameKind::kRecord, Defect::kChecksum},
        {"low sum 13 sent as 0E",
         {0x0C, 0x01, 0x00, 0x0E, 0x0D},
         FrameKind::kRecord,
         Defect::kNone},
        {"low sum 14 sent as 0E",
         {0x0C, 0x02, 0x00, 0x0E, 0x0D},
         FrameKind::kRecord,
         Defect::kNone},
        // A PC that sent L = CR unreplaced ends the frame early, and the rest fails the sum.
        {"unreplaced CR", {0x0C, 0x01, 0x00, 0x0D}, FrameKind::kRecord, Defect::kChecksum},
        {"LF in the data", record(bytes("A\nB")), FrameKind::kRecord, Defect::kLineFeed},
        {"253 data bytes", record(longest), FrameKind::kRecord, Defect::kNone},
        {"254 data bytes", record(too_long), FrameKind::kRecord, Defect::kLong},
    };
    EXPECT_EQ(record(sum_13), (Bytes{0x0C, 0x01, 0x00, 0x0E, 0x0D}));
    EXPECT_EQ(record(sum_14), (Bytes{0x0C, 0x02, 0x00, 0x0E, 0x0D}));
    for (const auto& c : cases) {
        const Classified k = classify(c.frame);
        EXPECT_EQ(k.kind, c.kind) << c.name;
        EXPECT_EQ(k.defect, c.defect) << c.name;
    }
}

struct Fed {
    std::vector<Bytes> frames;
    std::size_t dropped = 0;
};

Fed feed(FrameAssembler& a, const Bytes& input) {
    Fed out;
    for (const std::uint8_t b : input) {
        const auto step = a.push(b);
        out.dropped += step.dropped;
        if (step.frame_done) {
            out.frames.emplace_back(a.frame().begin(), a.frame().end());
        }
    }
    return out;
}

TEST(FrameAssembler, CutsAtEveryCrWhateverTheChunking) {
    FrameAssembler a;
    EXPECT_TRUE(a.at_frame_start());
    Fed first = feed(a, bytes("VORT"));
    EXPECT_TRUE(first.frames.empty());
    EXPECT_FALSE(a.at_frame_start());
    EXPECT_EQ(a.held(), 4U);
    Fed rest = feed(a, bytes("AN\rAB\r\rOV"));
    ASSERT_EQ(rest.frames.size(), 3U);
    EXPECT_EQ(rest.frames[0], bytes("VORTAN\r"));
    EXPECT_EQ(rest.frames[1], bytes("AB\r"));
    EXPECT_EQ(rest.frames[2], bytes("\r"));
    EXPECT_EQ(a.held(), 2U);
    EXPECT_EQ(feed(a, bytes("ER\r")).frames.at(0), bytes("OVER\r"));
    EXPECT_TRUE(a.at_frame_start());
}

TEST(FrameAssembler, DropsLinesThatNeverEnd) {
    FrameAssembler a;
    // A full buffer followed by its CR is still one (overlong) frame.
    Bytes full(kGarbageCap, 'x');
    full.push_back(kCr);
    Fed exact = feed(a, full);
    EXPECT_EQ(exact.dropped, 0U);
    ASSERT_EQ(exact.frames.size(), 1U);
    EXPECT_EQ(exact.frames[0].size(), kGarbageCap + 1);

    // One byte more and the held bytes go; the terminal starts over with that byte.
    Bytes over(2 * kGarbageCap + 5, 'y');
    Fed garbage = feed(a, over);
    EXPECT_EQ(garbage.dropped, 2 * kGarbageCap);
    EXPECT_EQ(a.held(), 5U);
    Fed after = feed(a, bytes("\rAB\r"));
    ASSERT_EQ(after.frames.size(), 2U);
    EXPECT_EQ(after.frames[0], bytes("yyyyy\r"));
    EXPECT_EQ(after.frames[1], bytes("AB\r"));
}

}  // namespace
}  // namespace zarnek::termsim
