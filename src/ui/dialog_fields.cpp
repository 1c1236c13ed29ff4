// The settings dialog's field rules, without the platform.
#include "ui/dialog_fields.h"

#include <cstring>

namespace zarnek::ui {

FieldNumber ReadUnsignedField(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return {};
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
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
    return {asSigned, std::strlen(text) > 1 && text[0] == '0'};
}

void TakeFileName(const char* text, char separator, settings::PathBuffer& fileName) {
    std::size_t length = 0;
    while (length < kFieldTextSize - 1 && text[length] != '\0') ++length;
    std::memcpy(fileName.data(), text, length);
    // Only one: a second separator before it stays.
    if (length > 0 && text[length - 1] == separator) --length;
    fileName[length] = '\0';
}

}  // namespace zarnek::ui
