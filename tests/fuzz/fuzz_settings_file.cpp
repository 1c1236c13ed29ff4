// Fuzz target: any bytes as the settings file. The record stays within its ranges, the name is
// the file's whole first line or none (converted after a UTF-8 or UTF-16 mark, refused by the
// names' rule), and what is saved loads back unchanged, without a mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "settings/settings_fields.h"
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

    // A file saved as UTF-16 is read as its text, converted; its name is a converted one.
    const bool utf16 = file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF");
    // Otherwise only the first 280 bytes count, and the text ends at its first NUL. After a
    // UTF-8 byte-order mark the name is converted, or refused and left empty.
    const std::string bom = "\xEF\xBB\xBF";
    std::string text = file.substr(0, 280).c_str();
    const bool utf8 = !utf16 && text.starts_with(bom);
    if (utf8) text.erase(0, bom.size());
    const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    if (utf16) {
        Require(!rejected || loaded.fileName.empty(), "a refused name leaves none");
    } else if (utf8) {
        Require(rejected ? loaded.fileName.empty() : loaded.fileName.size() <= firstLine.size(),
                "a converted name is no longer than its line; a refused one leaves none");
    } else {
        const bool refusable = settings::FindNameFault(firstLine) != settings::NameFault::None;
        Require(rejected == refusable, "a plain name is refused exactly by the names' rule");
        Require(loaded.fileName == (rejected ? std::string() : firstLine),
                "fileName is the first line, or empty when the rule refuses it");
    }
    for (const char c : loaded.fileName) {
        Require(!settings::IsControlByte(c), "a taken name holds no control byte");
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
