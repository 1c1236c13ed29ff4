// Fuzz target: any bytes as the settings file. The record stays within its ranges, the name is
// the file's whole first line or none, and what is saved loads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/fake_settings_store.h"

namespace {

using zarnek::fuzz::Require;
namespace fake = zarnek::fake;
namespace settings = zarnek::settings;

zarnek::fake::SettingsValues LoadFrom(const std::string& file) {
    fake::ResetSettings();
    fake::settingsStore.file = file;
    settings::LoadSettings();
    zarnek::fuzz::CheckRecord();
    return fake::CurrentSettings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const auto loaded = LoadFrom(file);

    // Only the first 280 bytes count, and the text ends at its first NUL.
    const std::string text = file.substr(0, 280).c_str();
    const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    Require(loaded.fileName == firstLine || (loaded.fileName.empty() && firstLine.size() > 259),
            "fileName is the first line, or empty when that does not fit");

    settings::SaveSettings();
    Require(fake::settingsStore.writes.size() == 1, "one save, one write");
    const std::string saved = fake::settingsStore.writes[0];
    Require(saved.size() <= 275, "a saved file holds at most 275 bytes");
    Require(LoadFrom(saved) == loaded, "what is saved loads back unchanged");
    return 0;
}
