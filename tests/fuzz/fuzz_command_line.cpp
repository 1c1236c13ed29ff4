// Fuzz target: any bytes as the command line (up to the first NUL) over a settings file (the
// bytes after it, or a fixed file without a NUL). The record stays within its ranges, a name is
// never pieced together or cut, and the saved file holds exactly the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fake_settings_store.h"

namespace {

using zarnek::fuzz::Require;
namespace fake = zarnek::fake;
namespace settings = zarnek::settings;

const std::string kOldFile = "D:\\old\\list.txt\r\n5\r\n4\r\n2\r\n1\r\n";

void Start(const std::string& file) {
    fake::ResetSettings();
    fake::settingsStore.file = file;
    settings::LoadSettings();
    zarnek::fuzz::CheckRecord();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    Start(nul == std::string::npos ? kOldFile : input.substr(nul + 1));
    const auto before = fake::CurrentSettings();
    const bool refusedAtLoad = settings::fileNameRejected;  // a settings file's UTF-8 name

    settings::ParseCommandLine(text.c_str());
    zarnek::fuzz::CheckRecord();
    const auto after = fake::CurrentSettings();

    if (text.empty()) {
        Require(after == before, "an empty text changes nothing");
        Require(fake::settingsStore.writes.empty(), "an empty text saves nothing");
        Require(!settings::unattended && settings::fileNameRejected == refusedAtLoad,
                "an empty text sets no flag");
        return 0;
    }
    Require(settings::unattended, "a non-empty text runs unattended");
    Require(fake::settingsStore.writes.size() == 1, "a non-empty text saves once");
    if (settings::fileNameRejected) {
        Require(after.fileName == before.fileName, "a refused name keeps the loaded one");
    }
    if (after.fileName != before.fileName) {
        // One piece of the text as it was given: never bytes from two places, never one cut
        // off by the 280-byte limit (which counts from after a quote around the whole text),
        // never a control byte or a double quote.
        std::string trimmed = text;
        while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) {
            trimmed.pop_back();
        }
        const bool quotedWhole =
            trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"' &&
            trimmed.find('"', 1) == trimmed.size() - 1 && trimmed.find(',') != std::string::npos;
        const std::size_t from = quotedWhole ? 1 : 0;
        const std::size_t whole = quotedWhole ? trimmed.size() - 2 : text.size();
        const std::string counted = text.substr(from, 280);
        const std::size_t at = counted.find(after.fileName);
        Require(at != std::string::npos, "a taken name is one piece of the text");
        Require(at + after.fileName.size() < counted.size() || whole <= 280,
                "a taken name was not cut by the limit");
        for (const char c : after.fileName) {
            Require(static_cast<unsigned char>(c) >= 0x20, "a taken name holds no control byte");
            Require(c != '"', "a taken name holds no double quote");
        }
    }
    const std::string saved = fake::settingsStore.writes[0];
    Start(saved);
    Require(fake::CurrentSettings() == after, "the saved file holds exactly the record");
    return 0;
}
