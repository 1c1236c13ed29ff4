// Fuzz target: any bytes as the settings file. The record stays within its ranges, the name is
// the file's whole first line or none (converted after a UTF-8 mark), and what is saved loads
// back unchanged, without a mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "settings/settings_file.h"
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

    const bool rejected = settings::fileNameRejected;

    // Only the first 280 bytes count, and the text ends at its first NUL. After a UTF-8
    // byte-order mark the name is converted, or refused and left empty.
    const std::string bom = "\xEF\xBB\xBF";
    std::string text = file.substr(0, 280).c_str();
    const bool utf8 = text.starts_with(bom);
    if (utf8) text.erase(0, bom.size());
    const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    if (utf8) {
        Require(rejected ? loaded.fileName.empty() : loaded.fileName.size() <= firstLine.size(),
                "a converted name is no longer than its line; a refused one leaves none");
    } else {
        Require(!rejected, "only a converted name is refused");
        Require(loaded.fileName == firstLine || (loaded.fileName.empty() && firstLine.size() > 259),
                "fileName is the first line, or empty when that does not fit");
    }

    settings::SaveSettings();
    Require(fake::settingsStore.writes.size() == 1, "one save, one write");
    const std::string saved = fake::settingsStore.writes[0];
    Require(saved.size() <= 275, "a saved file holds at most 275 bytes");
    Require(!loaded.fileName.starts_with(bom), "a name never begins with the mark");
    Require(!saved.starts_with(bom), "a save never writes the mark");
    Require(LoadFrom(saved) == loaded, "what is saved loads back unchanged");
    return 0;
}
