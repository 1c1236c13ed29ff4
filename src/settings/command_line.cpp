// The command line of an unattended download: up to five comma-separated fields (file, port,
// rate, link, notice flag) that override the loaded settings and are saved at once.
#include "settings/command_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "settings/code_page.h"
#include "settings/settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"

namespace zarnek::settings {

namespace {

// Only this much of the text counts, blanks included.
constexpr std::size_t kCommandTextSize = 280;

// Blanks are the bytes 0x01 to 0x20: spaces, tabs and the other control bytes. Bytes above 0x7F
// (letters outside ASCII) are ordinary bytes.
bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x20;
}

// A RATE field may give the rate itself, in bits per second, as the dialog's list shows it:
// "57600" must not be taken as row '5' (9600), nor "19200" as row '1' (115200). Anything else
// is read by its first byte, as the settings file's rate line is.
bool TakeRateField(std::string_view value, std::int32_t& rateIndex) {
    for (std::int32_t row = 0; row < kRateRows; ++row) {
        if (value == std::to_string(kRateTable[static_cast<std::size_t>(row)].bitsPerSecond)) {
            rateIndex = row;
            return true;
        }
    }
    return TakeRate(value, rateIndex);
}

std::string_view WithoutBlanks(std::string_view field) {
    while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
    while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
    return field;
}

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
// always ends the field, inside quotes too. A name is refused as a whole when fileName cannot
// hold it, the length limit cut it short, it is empty between its quotes, it holds a control
// byte (which no Windows file name can, and which a CR or LF would carry into the settings
// file's line structure) or a double quote (never part of a Windows name: what is left of
// quoting that went wrong), it begins with a byte-order mark (which the settings file would
// not read back), or the code page could not hold one of its characters (the bytes would name
// another file). fileName then keeps the loaded name, and the flag makes the pass
// fail as if the file did not open. `at` is the field's offset in `text`.
bool TakeFileField(const char* text, std::size_t at, std::string_view field, bool cut,
                   CommandFields& out) {
    while (IsBlank(field.front())) {  // the field holds a non-blank byte
        field.remove_prefix(1);
        ++at;
    }
    while (IsBlank(field.back())) field.remove_suffix(1);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = field.substr(1, field.size() - 2);
        ++at;
    }
    out.fileRefused = cut || field.empty() || FindNameFault(field) != NameFault::None ||
                      field.find('"') != std::string_view::npos ||
                      !CommandLineSpanFits(text, at, at + field.size());
    if (out.fileRefused) return false;
    *std::copy(field.begin(), field.end(), out.values.fileName.begin()) = '\0';
    return true;
}

// One field as the parse found it: `field` as it stood between its commas, `value` without any
// blank, `at` its offset in the whole `text`, `cut` when the length limit ended it.
struct FieldText {
    const char* text;
    std::size_t at;
    std::string_view field;
    std::string_view value;
    bool cut;
};

// Each field's reading and writing side by side, in the order of the fields: what a port's run
// is started with is written by the rule that reads it there.
struct FieldRule {
    // Sets the field's value in `out` when it can be used: true then.
    bool (*take)(const FieldText& in, CommandFields& out);
    // `record`'s value as the field's text.
    std::string (*write)(const SettingsRecord& record);
};

constexpr std::array<FieldRule, kCommandFieldCount> kFieldRules{{
    {[](const FieldText& in, CommandFields& out) {
         return TakeFileField(in.text, in.at, in.field, in.cut, out);
     },
     [](const SettingsRecord& r) { return std::string(r.fileName.data()); }},
    {[](const FieldText& in, CommandFields& out) {
         return TakePort(in.value, out.values.portNumber);
     },
     [](const SettingsRecord& r) { return std::to_string(r.portNumber); }},
    {[](const FieldText& in, CommandFields& out) {
         return TakeRateField(in.value, out.values.rateIndex);
     },
     [](const SettingsRecord& r) { return std::to_string(r.rateIndex + 1); }},
    {[](const FieldText& in, CommandFields& out) {
         return TakeLink(in.value, out.values.linkMode);
     },
     [](const SettingsRecord& r) { return std::to_string(static_cast<int>(r.linkMode) + 1); }},
    {[](const FieldText& in, CommandFields& out) {
         return TakeNotify(in.value, out.values.notifySuccess);
     },
     [](const SettingsRecord& r) { return std::to_string(r.notifySuccess); }},
}};

// Where the fields lie in `text`. A shortcut or a scheduled task may quote the whole command
// line as one argument ("C:\data\my items.txt,3,1,1,0"): one pair of quotes around a text
// that holds no other quote and at least one comma is taken off. Without a comma the text is
// the file field alone, whose own rule takes the pair off and keeps the blanks inside it.
std::string_view FieldsOf(const char* text) {
    std::string_view all(text);
    while (!all.empty() && IsBlank(all.back())) all.remove_suffix(1);
    if (all.size() >= 2 && all.front() == '"' && all.back() == '"') {
        const std::string_view inner = all.substr(1, all.size() - 2);
        if (inner.find('"') == std::string_view::npos &&
            inner.find(',') != std::string_view::npos) {
            return inner;
        }
    }
    return std::string_view(text);
}

}  // namespace

CommandFields ParseCommandFields(const char* text) {
    CommandFields out;
    if (text[0] == '\0') return out;

    const std::string_view fields = FieldsOf(text);
    const std::size_t length = std::min(fields.size(), kCommandTextSize);
    std::array<char, kCommandTextSize + 1> copy{};
    std::copy_n(fields.begin(), length, copy.begin());
    const bool textCut = fields.size() > length;

    std::string_view rest(copy.data(), length);
    std::size_t taken = 0;
    while (taken < kFieldRules.size()) {
        const std::string_view field = NextField(rest);
        if (field.empty()) break;
        // Blanks are dropped before fields are told apart, so a field of blanks alone does not
        // exist and the fields after it move up.
        std::array<char, kCommandTextSize> kept{};
        const auto keptEnd = std::remove_copy_if(field.begin(), field.end(), kept.begin(), IsBlank);
        const std::string_view value(kept.data(), static_cast<std::size_t>(keptEnd - kept.begin()));
        if (value.empty()) continue;

        const std::size_t which = taken++;
        const FieldText in{text,
                           static_cast<std::size_t>(fields.data() - text) +
                               static_cast<std::size_t>(field.data() - copy.data()),
                           field, value, textCut && rest.empty()};
        out.taken[which] = kFieldRules[which].take(in, out);
        // A batch file relies on an unusable field keeping the saved value; the caller tells
        // the user which one, so that a typing error is not silently a wrong download. A FILE
        // field that cannot be taken is told by the pass.
        if (!out.taken[which] && static_cast<CommandField>(which) != CommandField::File) {
            out.notTaken.push_back(
                {static_cast<CommandField>(which), std::string(WithoutBlanks(field))});
        }
    }
    return out;
}

void TakeCommandFields(const CommandFields& fields) {
    auto& record = settingsRecord;
    const SettingsRecord& given = fields.values;
    if (fields.Took(CommandField::File)) record.fileName = given.fileName;
    if (fields.Took(CommandField::File) || fields.fileRefused)
        fileNameRejected = fields.fileRefused;
    if (fields.Took(CommandField::Port)) record.portNumber = given.portNumber;
    if (fields.Took(CommandField::Rate)) record.rateIndex = given.rateIndex;
    if (fields.Took(CommandField::Link)) record.linkMode = given.linkMode;
    if (fields.Took(CommandField::Notify)) record.notifySuccess = given.notifySuccess;
}

std::string CommandFieldsText(const SettingsRecord& record) {
    std::string text;
    for (std::size_t i = 0; i < kFieldRules.size(); ++i) {
        if (i > 0) text += ',';
        text += kFieldRules[i].write(record);
    }
    return text;
}

std::vector<FieldNotTaken> ParseCommandLine(const char* text) {
    if (text[0] == '\0') return {};
    CommandFields fields = ParseCommandFields(text);
    TakeCommandFields(fields);
    SaveSettings();
    unattended = true;
    return std::move(fields.notTaken);
}

std::string NumericFieldOutsideAscii(const char* text) {
    std::string_view rest = FieldsOf(text);
    int taken = 0;
    while (taken < static_cast<int>(kCommandFieldCount)) {
        const std::string_view field = NextField(rest);
        if (field.empty()) break;
        // Told apart as ParseCommandLine tells them: a field of blanks alone does not exist.
        if (std::all_of(field.begin(), field.end(), IsBlank)) continue;
        if (taken++ == static_cast<int>(CommandField::File)) continue;
        if (std::any_of(field.begin(), field.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            return std::string(WithoutBlanks(field));
        }
    }
    return {};
}

}  // namespace zarnek::settings
