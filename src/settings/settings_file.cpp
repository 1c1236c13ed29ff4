// The settings file: five lines of text (file name, port, rate, link, notice flag) that
// LoadSettings reads once at start and SaveSettings rewrites.
#include "settings/settings_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "settings/code_page.h"
#include "settings/settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_store.h"

namespace zarnek::settings {

namespace {

// A file saved as "Unicode" (UTF-16, as Notepad offers it) holds two bytes for each character
// of a plain one: it is read that much further, and its mark says which byte comes first.
constexpr std::size_t kUtf16TextSize = 2 * kSettingsTextSize + 2;
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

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

void PutUtf8(std::uint32_t code, char* out, std::size_t& n) {
    if (code < 0x80) {
        out[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (code >> 6));
        out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (code >> 12));
        out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out[n++] = static_cast<char>(0xF0 | (code >> 18));
        out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The UTF-16 `bytes` (after their mark; an odd last byte is no unit) as UTF-8 into `out`, which
// holds 3 bytes per unit, up to the first U+0000, as a plain file ends at its first NUL. A
// surrogate without its partner is no character: it becomes 0xFF, never part of UTF-8, so that
// a name holding it is refused as one that does not convert.
std::size_t Utf16ToUtf8(std::string_view bytes, bool bigEndian, char* out) {
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t n = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t code = unit(i);
        if (code == 0) break;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(++i) - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            out[n++] = '\xFF';
            continue;
        }
        PutUtf8(code, out, n);
    }
    return n;
}

// The name line as the record takes it: whole, or not at all when the rule that every name
// follows refuses it (one that does not fit, never cut, since a cut name names another file; a
// control byte, which an escape sequence or a tab in an edited file puts there). A refused name
// leaves the record without one and the pass refusing to open anything; it is kept as the file
// held it, for the next save and for the settings form to show, when it fits.
void TakeStoredFileName(std::string_view line) {
    auto& fileName = settingsRecord.fileName;
    if (FindNameFault(line) != NameFault::None) {
        fileName[0] = '\0';
        fileNameRejected = true;
        if (line.size() < refusedFileName.size()) {
            *std::copy(line.begin(), line.end(), refusedFileName.begin()) = '\0';
        }
        return;
    }
    *std::copy(line.begin(), line.end(), fileName.begin()) = '\0';
}

// A name from a file saved as UTF-8 or UTF-16: converted to the code page, or refused when the
// code page cannot hold it (it would open another file, or none).
void TakeConvertedName(std::string_view line) {
    auto& fileName = settingsRecord.fileName;
    if (!Utf8ToCodePage(line, fileName) ||
        FindNameFault(std::string_view(fileName.data())) != NameFault::None) {
        fileName[0] = '\0';
        fileNameRejected = true;
    }
}

}  // namespace

SettingsLoad LoadSettings() {
    auto& record = settingsRecord;
    record.portNumber = kMinPort;
    record.rateIndex = 0;
    record.linkMode = LinkMode::Direct;
    record.notifySuccess = 0;

    LocateSettingsFile(programDirectory, settingsPath);
    if (settingsPath[0] == '\0') return {};

    std::array<char, kUtf16TextSize + 1> buffer{};
    const StoreResult read = ReadSettingsFile(settingsPath.data(), buffer.data(), kUtf16TextSize);
    if (read.status == StoreStatus::Refused) {
        // The defaults stand in the record, but they are not the user's settings: the caller
        // ends the run, and nothing replaces the file meanwhile.
        settingsUnreadable = true;
        return {false, "cannot read the settings file " + std::string(settingsPath.data()) + ": " +
                           read.why};
    }
    if (read.status == StoreStatus::Missing || read.size == 0) return {};
    std::string_view raw(buffer.data(), read.size);

    std::array<char, 3 * (kUtf16TextSize / 2) + 1> converted{};
    std::string_view text;
    bool unicode = false;
    if (raw.starts_with(kUtf16LeBom) || raw.starts_with(kUtf16BeBom)) {
        unicode = true;
        const bool bigEndian = raw.starts_with(kUtf16BeBom);
        text = std::string_view(converted.data(), Utf16ToUtf8(raw.substr(kUtf16LeBom.size()),
                                                              bigEndian, converted.data()));
    } else {
        buffer[std::min(read.size, kSettingsTextSize)] = '\0';
        text = std::string_view(buffer.data());  // the text ends at its first NUL byte
        // A file saved as "UTF-8 with BOM" (as Notepad offers it): its name is UTF-8 and must
        // reach the record in the code page. Nothing here ever writes a mark.
        unicode = text.starts_with(kUtf8Bom);
        if (unicode) text.remove_prefix(kUtf8Bom.size());
    }
    if (text.empty()) return {};

    // A file that starts with a line end was saved with an empty name: its first line is the
    // name, and only the blank lines after it are skipped.
    const std::string_view name = IsLineEnd(text[0]) ? std::string_view{} : NextLine(text);
    if (unicode) {
        TakeConvertedName(name);
    } else {
        TakeStoredFileName(name);
    }
    (void)TakePort(NextLine(text), record.portNumber);
    (void)TakeRate(NextLine(text), record.rateIndex);
    (void)TakeLink(NextLine(text), record.linkMode);
    (void)TakeNotify(NextLine(text), record.notifySuccess);
    return {};
}

bool SaveSettings() {
    if (settingsPath[0] == '\0' || settingsUnreadable) return false;
    const auto& record = settingsRecord;
    // While the record holds no name because the file's was refused, the file keeps that one.
    const auto& name = fileNameRejected && record.fileName[0] == '\0' && refusedFileName[0] != '\0'
                           ? refusedFileName
                           : record.fileName;
    std::array<char, kSettingsTextSize + 1> text{};
    // Bounded by the array even if the name lost its NUL; a record within its ranges gives at
    // most 275 bytes.
    const auto nameLength =
        static_cast<int>(std::find(name.begin(), name.end() - 1, '\0') - name.begin());
    const int length =
        std::snprintf(text.data(), text.size(), "%.*s\r\n%d\r\n%d\r\n%d\r\n%d\r\n", nameLength,
                      name.data(), record.portNumber, record.rateIndex + 1,
                      static_cast<int>(record.linkMode) + 1, record.notifySuccess);
    if (length <= 0) return false;
    const std::size_t count = std::min(static_cast<std::size_t>(length), kSettingsTextSize);
    // A save that fails leaves the record as it is, and the file as it was: the download goes
    // on, and the user hears once that its settings were not kept.
    const StoreResult written = WriteSettingsFile(settingsPath.data(), text.data(), count);
    if (written.status == StoreStatus::Done) return true;
    if (!saveRefusalTold && settingsNote != nullptr) {
        saveRefusalTold = true;
        settingsNote("the settings were not saved: " + std::string(settingsPath.data()) + ": " +
                     written.why);
    }
    return false;
}

}  // namespace zarnek::settings
