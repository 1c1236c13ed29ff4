// The settings dialog's field rules, without the platform.
#include "ui/dialog_fields.h"

#include <algorithm>
#include <cstring>

#include "settings/settings_fields.h"

namespace zarnek::ui {

// Turns typed text into settings values. The port text goes through ReadUnsignedField, whose
// result CorrectPortField brings into range; the file name is trimmed and checked in TakeFileName
// before it is stored.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Written out rather than from_chars: it copies GetDlgItemInt, so that the terminal form takes
// the digits that the Windows dialog takes and no others.
FieldNumber ReadUnsignedField(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return {};
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > 0xFFFFFFFFu) return {};
    }
    if (*p != '\0') return {};
    return {static_cast<std::uint32_t>(value), true};
}

PortCorrection CorrectPortField(FieldNumber number, const char* text) {
    // Taken as signed, every number from 2^31 up is negative: it gives 1, not 255.
    const auto asSigned = static_cast<std::int32_t>(number.value);
    if (!number.isNumber || asSigned < settings::kMinPort) return {settings::kMinPort, true};
    if (asSigned > settings::kMaxPort) return {settings::kMaxPort, true};
    // "007" gives 7 and a rewrite; "7" stays as typed.
    return {asSigned, std::strlen(text) > 1 && text[0] == '0'};
}

NameFault TakeFileName(std::string_view text, char separator, settings::PathBuffer& fileName) {
    // Blanks go first, or one after the separator would hide it.
    text = TrimBlanks(text);
    // Only one: a second separator before it stays.
    if (!text.empty() && text.back() == separator) text.remove_suffix(1);
    // Must precede the copy, which has no bound of its own and would overwrite the old name.
    if (const NameFault fault = settings::FindNameFault(text); fault != NameFault::None) {
        return fault;
    }
    *std::copy(text.begin(), text.end(), fileName.begin()) = '\0';
    return NameFault::None;
}

}  // namespace zarnek::ui
