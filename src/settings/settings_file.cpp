// The settings file: five lines of text (file name, port, rate, link, notice flag) that
// LoadSettings reads once at start and SaveSettings rewrites.
#include "settings/settings_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "settings/code_page.h"
#include "settings/settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_store.h"

namespace zarnek::settings {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The next line that holds anything: runs of CR and LF only separate, so CR LF, LF and CR line
// ends read alike and blank lines are skipped. Empty at the end of the text.
std::string_view NextLine(std::string_view& text) {
    std::size_t start = 0;
    while (start < text.size() && IsLineEnd(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    const std::string_view line = text.substr(start, end - start);
    text.remove_prefix(end);
    return line;
}

// A name longer than fileName holds is not taken in part, which would name another file: the
// record is left without a name, as if the file had held none.
void TakeFileName(std::string_view line) {
    auto& fileName = settingsRecord.fileName;
    if (line.size() >= fileName.size()) line = {};
    *std::copy(line.begin(), line.end(), fileName.begin()) = '\0';
}

}  // namespace

void LoadSettings() {
    auto& record = settingsRecord;
    record.portNumber = kMinPort;
    record.rateIndex = 0;
    record.linkMode = LinkMode::Direct;
    record.notifySuccess = 0;

    LocateSettingsFile(programDirectory, settingsPath);
    if (settingsPath[0] == '\0') return;

    std::array<char, kSettingsTextSize + 1> buffer{};
    const std::size_t size =
        ReadSettingsFile(settingsPath.data(), buffer.data(), kSettingsTextSize);
    if (size == 0) return;
    buffer[size] = '\0';
    std::string_view text(buffer.data());  // the text ends at its first NUL byte
    // A file saved as "UTF-8 with BOM" (as Notepad offers it): its name is UTF-8 and must reach
    // the record in the code page. Nothing here ever writes the mark.
    const bool utf8 = text.starts_with(kUtf8Bom);
    if (utf8) text.remove_prefix(kUtf8Bom.size());
    if (text.empty()) return;

    // A file that starts with a line end was saved with an empty name: its first line is the
    // name, and only the blank lines after it are skipped.
    const std::string_view name = IsLineEnd(text[0]) ? std::string_view{} : NextLine(text);
    if (!utf8) {
        TakeFileName(name);
    } else if (!Utf8ToCodePage(name, record.fileName) ||
               std::string_view(record.fileName.data()).starts_with(kUtf8Bom)) {
        // A name that the code page cannot hold would open another file, or none: the record
        // is left without a name, and the pass refuses to open anything in its place.
        record.fileName[0] = '\0';
        fileNameRejected = true;
    }
    (void)TakePort(NextLine(text), record.portNumber);
    (void)TakeRate(NextLine(text), record.rateIndex);
    (void)TakeLink(NextLine(text), record.linkMode);
    (void)TakeNotify(NextLine(text), record.notifySuccess);
}

void SaveSettings() {
    if (settingsPath[0] == '\0') return;
    const auto& record = settingsRecord;
    std::array<char, kSettingsTextSize + 1> text{};
    // Bounded by the array even if the name lost its NUL; a record within its ranges gives at
    // most 275 bytes.
    const auto& name = record.fileName;
    const auto nameLength =
        static_cast<int>(std::find(name.begin(), name.end() - 1, '\0') - name.begin());
    const int length =
        std::snprintf(text.data(), text.size(), "%.*s\r\n%d\r\n%d\r\n%d\r\n%d\r\n", nameLength,
                      name.data(), record.portNumber, record.rateIndex + 1,
                      static_cast<int>(record.linkMode) + 1, record.notifySuccess);
    if (length <= 0) return;
    const std::size_t count = std::min(static_cast<std::size_t>(length), kSettingsTextSize);
    // A save that fails leaves the record as it is; the next start reads whatever the file holds.
    (void)WriteSettingsFile(settingsPath.data(), text.data(), count);
}

}  // namespace zarnek::settings
