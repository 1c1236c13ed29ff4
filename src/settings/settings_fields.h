// Reading the port, rate, link and notice fields that the settings file and the command line
// share, and the bytes that no file name may hold. Each Take* sets its setting only when the
// field is usable and tells whether it did.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "settings/settings.h"

namespace zarnek::settings {

// The port as atol reads it (leading white space, an optional sign, decimal digits up to the
// first other byte), but only kMinPort to kMaxPort is taken: anything larger is refused as soon
// as its digits pass kMaxPort, so that no count of digits can overflow. The others by their
// first byte alone: a rate row, link 1 or 2, notify 0 or 1.
bool TakePort(std::string_view field, std::int32_t& portNumber);
bool TakeRate(std::string_view field, std::int32_t& rateIndex);
bool TakeLink(std::string_view field, LinkMode& linkMode);
bool TakeNotify(std::string_view field, std::int32_t& notifySuccess);

// A control byte (0x01 to 0x1F) has no place in a file name: no Windows name holds one, and a
// CR or LF would break the settings file's lines. The command line and the settings forms
// refuse a name that holds one.
inline bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte < 0x20;
}
inline bool HoldsControlByte(std::string_view name) {
    return std::any_of(name.begin(), name.end(), IsControlByte);
}

// The UTF-8 byte-order mark that an editor may put at the start of the settings file. Reading
// skips it there, so a name that begins with these bytes would not read back as it was saved:
// it is refused wherever a name is taken.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What keeps a name from being stored as fileName, wherever it is taken: one that does not fit
// (never cut: a cut name names another file), that holds a control byte, or that begins with
// the byte-order mark.
enum class NameFault { None, TooLong, ControlByte, ByteOrderMark };

inline NameFault FindNameFault(std::string_view name) {
    if (name.size() >= kMaxPath) return NameFault::TooLong;
    if (HoldsControlByte(name)) return NameFault::ControlByte;
    if (name.starts_with(kUtf8Bom)) return NameFault::ByteOrderMark;
    return NameFault::None;
}

// Why a name was refused, in a sentence for the user. fileName counts bytes, not characters: a
// letter outside ASCII takes two or more of them in UTF-8 (Linux) and in a double-byte code
// page, so "259 characters" would be wrong as often as not.
inline const char* NameFaultText(NameFault fault) {
    switch (fault) {
        case NameFault::TooLong:
            return "A file name holds at most 259 bytes.";
        case NameFault::ControlByte:
            return "A file name holds no control characters.";
        case NameFault::ByteOrderMark:
            return "A file name does not begin with a byte-order mark.";
        case NameFault::None:
            break;
    }
    return "";
}

}  // namespace zarnek::settings
