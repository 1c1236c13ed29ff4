// The command line's fields: file, port, rate, link and notice, over the loaded settings.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace zarnek::settings {

enum class CommandField { File, Port, Rate, Link, Notify };
inline constexpr std::size_t kCommandFieldCount = 5;

// A PORT, RATE, LINK or NOTIFY field that was given but could not be used: the setting kept
// the loaded value. `given` is the field as it stood between its commas, without the blanks
// around it. (A FILE field that cannot be taken is told by the pass: fileNameRejected.)
struct FieldNotTaken {
    CommandField field;
    std::string given;
    bool operator==(const FieldNotTaken&) const = default;
};

// What the fields of a command-line text give, and nothing else.
struct CommandFields {
    // The value of each field that was given and taken, as the settings record holds it; the
    // other values are the record's defaults.
    SettingsRecord values;
    std::array<bool, kCommandFieldCount> taken{};
    // A FILE field was given and could not be taken as a name (see fileNameRejected).
    bool fileRefused = false;
    // The PORT, RATE, LINK and NOTIFY fields given and not taken, in their order.
    std::vector<FieldNotTaken> notTaken;

    bool Took(CommandField field) const { return taken[static_cast<std::size_t>(field)]; }
};

// Reads the fields of the command-line text: no setting, flag or file is changed.
CommandFields ParseCommandFields(const char* text);

// Writes the fields taken over the settings record; a FILE field that was given sets
// fileNameRejected as it was refused or taken.
void TakeCommandFields(const CommandFields& fields);

// The five fields of `record` as a command-line text that ParseCommandFields reads back as
// those values, the file name byte for byte: each field is written by the rule that reads it.
std::string CommandFieldsText(const SettingsRecord& record);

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
