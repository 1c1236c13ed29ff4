// The command line of an unattended download: up to five comma-separated fields (file, port,
// rate, link, notice flag) that override the loaded settings and are saved at once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "settings/settings.h"
#include "settings/settings_fields.h"

namespace zarnek::settings {

namespace {

// Only this much of the text counts, blanks included.
constexpr std::size_t kCommandTextSize = 280;

enum class Field { File, Port, Rate, Link, Notify, Count };

// Blanks are the bytes 0x01 to 0x20: spaces, tabs and the other control bytes. Bytes above 0x7F
// (letters outside ASCII) are ordinary bytes.
bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x20;
}

bool IsControl(char c) { return IsBlank(c) && c != ' '; }

// The next field as strtok with "," finds it: a run of commas only separates, so an empty field
// does not exist. Empty at the end of the text.
std::string_view NextField(std::string_view& text) {
    const std::size_t start = std::min(text.find_first_not_of(','), text.size());
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view field = text.substr(start, end - start);
    text.remove_prefix(end);
    return field;
}

// The file field names the lookup file as given: blanks inside it are part of the name, blanks
// around it are not, and one pair of double quotes around the whole name is removed. A comma
// always ends the field, inside quotes too. A name that fileName cannot hold, that the length
// limit cut short, that is empty between its quotes, or that holds a control byte (which no
// Windows file name can, and which a CR or LF would carry into the settings file's line
// structure) is refused as a whole: fileName keeps the loaded name, and the flag makes the pass
// fail as if the file did not open.
void TakeFileField(std::string_view field, bool cut) {
    while (IsBlank(field.front())) field.remove_prefix(1);  // the field holds a non-blank byte
    while (IsBlank(field.back())) field.remove_suffix(1);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = field.substr(1, field.size() - 2);
    }
    auto& fileName = settingsRecord.fileName;
    fileNameRejected = cut || field.empty() || field.size() >= fileName.size() ||
                       std::any_of(field.begin(), field.end(), IsControl);
    if (fileNameRejected) return;
    *std::copy(field.begin(), field.end(), fileName.begin()) = '\0';
}

}  // namespace

void ParseCommandLine(const char* text) {
    if (text[0] == '\0') return;

    std::array<char, kCommandTextSize + 1> copy{};
    std::size_t length = 0;
    while (length < kCommandTextSize && text[length] != '\0') {
        copy[length] = text[length];
        ++length;
    }
    // text[length] is either the NUL or a byte past the limit: the text goes on there.
    const bool textCut = text[length] != '\0';

    auto& record = settingsRecord;
    std::string_view rest(copy.data(), length);
    int taken = 0;
    while (taken < static_cast<int>(Field::Count)) {
        const std::string_view field = NextField(rest);
        if (field.empty()) break;
        // Blanks are dropped before fields are told apart, so a field of blanks alone does not
        // exist and the fields after it move up.
        std::array<char, kCommandTextSize> kept{};
        const auto keptEnd = std::remove_copy_if(field.begin(), field.end(), kept.begin(), IsBlank);
        const std::string_view value(kept.data(), static_cast<std::size_t>(keptEnd - kept.begin()));
        if (value.empty()) continue;

        switch (static_cast<Field>(taken++)) {
            case Field::File:
                TakeFileField(field, textCut && rest.empty());
                break;
            case Field::Port:
                (void)TakePort(value, record.portNumber);
                break;
            case Field::Rate:
                (void)TakeRate(value, record.rateIndex);
                break;
            case Field::Link:
                (void)TakeLink(value, record.linkMode);
                break;
            case Field::Notify:
                (void)TakeNotify(value, record.notifySuccess);
                break;
            case Field::Count:
                break;
        }
    }

    SaveSettings();
    unattended = true;
}

}  // namespace zarnek::settings
