// The command line's fields: file, port, rate, link and notice, over the loaded settings.
#pragma once

#include <string>
#include <vector>

namespace zarnek::settings {

enum class CommandField { File, Port, Rate, Link, Notify };

// A PORT, RATE, LINK or NOTIFY field that was given but could not be used: the setting kept
// the loaded value. `given` is the field as it stood between its commas, without the blanks
// around it. (A FILE field that cannot be taken is told by the pass: fileNameRejected.)
struct FieldNotTaken {
    CommandField field;
    std::string given;
    bool operator==(const FieldNotTaken&) const = default;
};

// Overrides the loaded settings with the fields of the command-line text, saves them and
// switches on unattended mode; an empty text changes nothing. Returns the fields that were
// given and not taken, in their order.
std::vector<FieldNotTaken> ParseCommandLine(const char* text);

// The first PORT, RATE, LINK or NOTIFY field of `text`, told apart as ParseCommandLine tells
// them, that holds a byte outside ASCII, without the blanks around it; empty when none does.
// The Windows build asks it of the UTF-8 form of the characters typed, where best fit would
// have made a full-width digit an ASCII one.
std::string NumericFieldOutsideAscii(const char* text);

}  // namespace zarnek::settings
