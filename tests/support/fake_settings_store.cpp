// The in-memory settings file behind the settings store's operations.
#include "tests/support/fake_settings_store.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "tests/support/fake_code_page.h"

namespace zarnek {

namespace fake {

// The one store behind ReadSettingsFile and WriteSettingsFile; callers set its fields directly,
// and ResetSettings replaces it whole.
SettingsStore settingsStore;

// Whole objects are assigned afresh, so a field added to one of these structs resets with it. A
// new global of the settings needs its own line here, or its value leaks from one test or fuzz
// input into the next.
void ResetSettings() {
    settingsStore = SettingsStore{};
    codePage = CodePage{};
    settings::settingsRecord = settings::SettingsRecord{};
    settings::programDirectory = {};
    settings::settingsPath = {};
    settings::unattended = false;
    settings::fileNameRejected = false;
    settings::refusedFileName = {};
    settings::settingsUnreadable = false;
    settings::saveRefusalTold = false;
    settings::settingsNote = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SettingsValues& values) {
    out << '"';
    for (const char c : values.fileName) {
        // Without the cast a signed char would widen to a negative number, and byte E9 would print
        // as \xFFFFFFE9, cut by the buffer, instead of \xE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out << hex;
        } else {
            out << c;
        }
    }
    return out << "\" port " << values.port << " rate " << values.rate << " link "
               << static_cast<int>(values.link) << " notify " << values.notify;
}

SettingsValues CurrentSettings() {
    const auto& r = settings::settingsRecord;
    // The name is read as a C string, so it ends at its first NUL.
    return {r.fileName.data(), r.portNumber, r.rateIndex, r.linkMode, r.notifySuccess};
}

bool SetSettings(const SettingsValues& values) {
    auto& r = settings::settingsRecord;
    // Strictly smaller, to leave room for the NUL. The test comes before any assignment, so a
    // refused call leaves the record as it was.
    if (values.fileName.size() >= r.fileName.size()) return false;
    // std::string::copy appends no NUL; the cleared buffer supplies it.
    r.fileName = {};
    values.fileName.copy(r.fileName.data(), values.fileName.size());
    r.portNumber = values.port;
    r.rateIndex = values.rate;
    r.linkMode = values.link;
    r.notifySuccess = values.notify;
    return true;
}

}  // namespace fake

namespace settings {

namespace {

// A text that does not fit with its NUL leaves `out` empty instead of cut short.
void Put(const std::string& text, PathBuffer& out) {
    out[0] = '\0';
    if (text.size() < out.size()) *std::copy(text.begin(), text.end(), out.begin()) = '\0';
}

}  // namespace

void LocateSettingsFile(PathBuffer& directory, PathBuffer& path) {
    const std::string& dir = fake::settingsStore.directory;
    Put(dir, directory);
    Put(dir.empty() ? std::string() : dir + kSettingsFileName, path);
}

StoreResult ReadSettingsFile(const char* path, char* buffer, std::size_t max) {
    auto& store = fake::settingsStore;
    store.lastPath = path;
    store.lastReadLimit = max;
    if (store.held) return {StoreStatus::Refused, 0, "another program keeps it locked"};
    if (!store.file) return {StoreStatus::Missing, 0, {}};
    // A longer file is still Done, with only its beginning copied: 300 bytes read with a max of
    // 280 give a count of 280.
    const std::size_t count = std::min(store.file->size(), max);
    std::copy_n(store.file->begin(), count, buffer);
    return {StoreStatus::Done, count, {}};
}

StoreResult WriteSettingsFile(const char* path, const char* text, std::size_t count) {
    auto& store = fake::settingsStore;
    store.lastPath = path;
    // Recorded ahead of the refusals below, and by count, so that NULs inside the text are kept.
    store.writes.emplace_back(text, count);
    if (store.held) return {StoreStatus::Refused, 0, "another program keeps it locked"};
    if (!store.writable) return {StoreStatus::Refused, 0, "it is read-only"};
    store.file = store.writes.back();
    return {};
}

}  // namespace settings

}  // namespace zarnek
