// The settings dialog's texts and field rules, shared by the Windows dialog and the terminal
// form: the lists' labels, the port field's correction and the file name that OK takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.h"
#include "settings/settings_fields.h"

namespace zarnek::ui {

inline constexpr char kSettingsTitle[] = "Comm Properties (Zarnek: 1.44)";

// In the lists' order, so that an item's index is the rateIndex or linkMode it stands for.
inline constexpr std::array<const char*, settings::kRateRows> kRateLabels = [] {
    std::array<const char*, settings::kRateRows> labels{};
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = settings::kRateTable[i].label;
    return labels;
}();
inline constexpr std::array<const char*, 2> kLinkLabels{"RS232 or IrDA", "Cradle-IR"};

// The port field is read with this limit, the NUL included: at most 255 characters.
inline constexpr std::size_t kFieldTextSize = 256;

struct FieldNumber {
    std::uint32_t value = 0;
    bool isNumber = false;
};

// Reads a field as GetDlgItemInt reads an unsigned one: blanks before the digits are allowed,
// nothing after them, and the number must fit 32 bits.
FieldNumber ReadUnsignedField(const char* text);

struct PortCorrection {
    std::int32_t value = 1;  // what portNumber becomes
    bool rewrite = false;    // the field must be given `value` as its text
};

// The port field after a change of its text `text`, read as `number`: no number, or one below
// 1 as a signed 32-bit value, gives 1; above 255 gives 255; leading zeros are written away.
PortCorrection CorrectPortField(FieldNumber number, const char* text);

using settings::NameFault;

// The typed name without the blanks at its ends, which a paste brings along and which Windows
// itself drops when it opens a name: kept, they make a name that opens nothing.
std::string_view TrimBlanks(std::string_view text);

// Stores the name field's `text` as fileName on OK: without the blanks at its ends, whole,
// never cut, and without one final `separator`, so that a directory offered as the name is
// stored without it. A name that does not fit fileName, that holds a control byte, or that
// begins with a UTF-8 byte-order mark (each refused in the command line's file field too)
// leaves fileName as it was; the fault says which.
NameFault TakeFileName(std::string_view text, char separator, settings::PathBuffer& fileName);

}  // namespace zarnek::ui
