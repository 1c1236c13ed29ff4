// Fuzz target: any bytes as the lookup file, sent by RunDownload over the fakes to a terminal that
// acknowledges every frame. What goes out, the result, the notices and the progress reports match
// a model of the framing rules written apart from the transfer code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/exchange.h"
#include "link/transfer.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fakes.h"

namespace {

using zarnek::fuzz::Require;
using Bytes = std::vector<std::uint8_t>;
namespace fake = zarnek::fake;

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::size_t kLongestLine = 253;
constexpr std::size_t kBlock = 128;

struct Model {
    std::vector<Bytes> frames;
    std::vector<std::int64_t> progress;
    bool completes = true;
};

// A line's record: its bytes, the sum's high and low byte (a CR in either goes out as 0x0E), CR.
Bytes Frame(const Bytes& line) {
    unsigned sum = 0;
    for (const auto b : line) sum += b;
    auto no_cr = [](unsigned v) { return static_cast<std::uint8_t>(v == kCR ? 0x0E : v); };
    Bytes frame = line;
    frame.push_back(no_cr((sum >> 8) & 0xFF));
    frame.push_back(no_cr(sum & 0xFF));
    frame.push_back(kCR);
    return frame;
}

// CR ends a line; an LF ends one too unless it follows a CR, and after a CR it is dropped
// (`lfEndsLines` false: every LF is dropped, the rule that CR LF and CR files were always sent
// by); every other byte is data. A line longer than a record holds ends the attempt before any of
// its bytes go out. Progress is the share read after each block of 128 bytes, then 100 before
// the end marker.
Model Expect(const std::uint8_t* data, std::size_t size, bool lfEndsLines) {
    Model m;
    m.frames.push_back(fake::B("VORTAN\r"));
    Bytes line;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        const bool afterCr = i > 0 && data[i - 1] == kCR;
        if (b == kCR || (b == kLF && lfEndsLines && !afterCr)) {
            m.frames.push_back(Frame(line));
            line.clear();
        } else if (b != kLF) {
            if (line.size() == kLongestLine) {
                m.completes = false;
                return m;
            }
            line.push_back(b);
        }
        if ((i + 1) % kBlock == 0 || i + 1 == size) {
            m.progress.push_back(static_cast<std::int64_t>((i + 1) * 100 / size));
        }
    }
    if (!line.empty()) m.frames.push_back(Frame(line));
    m.progress.push_back(100);
    m.frames.push_back(fake::B("OVER\r"));
    return m;
}

// True when every LF follows a CR: a file of CR LF or CR line ends (or none).
bool OnlyCrLineEnds(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == kLF && (i == 0 || data[i - 1] != kCR)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::Reset();
    zarnek::settings::settingsRecord = zarnek::settings::SettingsRecord{};
    fake::world.fileOpen = true;
    fake::world.file.assign(data, data + size);
    fake::world.fileMarked = fake::world.file;

    const int result = zarnek::link::RunDownload();
    const Model m = Expect(data, size, true);
    // CR LF and CR files go out exactly as they did before an LF alone ended a line.
    if (OnlyCrLineEnds(data, size)) {
        const Model before = Expect(data, size, false);
        Require(before.frames == m.frames && before.completes == m.completes,
                "CR LF and CR files send what they always sent");
    }

    const auto written = fake::Written();
    Require(written.size() == m.frames.size(), "as many frames as the model");
    for (std::size_t i = 0; i < written.size(); ++i) {
        Require(written[i] == m.frames[i], "each frame byte for byte as the model");
        Require(written[i].size() <= 256, "a frame fits the record buffer");
    }
    Require(result == (m.completes ? 1 : 0), "the result is the model's");
    Require(fake::ProgressValues() == m.progress, "progress after each block, then 100");
    const auto notices = fake::Notices();
    if (m.completes) {
        Require(notices.empty(), "no notice when it completes (notifySuccess 0)");
    } else {
        Require(notices == std::vector<std::int64_t>{-106}, "an overlong line: RecordRejected");
        Require(fake::world.filePos == 0, "the next attempt reads from the start");
    }
    Require(fake::Events(fake::Ev::ProgressClose).size() == 1, "the progress display closed");
    Require(!fake::world.spinDetected, "no polling without a wait");
    return 0;
}
