// The line rates the program offers, one row each: every part of the program (settings file,
// command line, dialog, link, cradle, usage text) reads them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarnek::settings {

struct RateRow {
    std::uint32_t bitsPerSecond;  // LineSettings::BaudRate; the POSIX link maps it to a speed_t
    const char* label;            // the settings dialog's list item
    std::uint8_t cradleCode;      // what the IR cradle's switch sequence sends for this rate
};

// The settings file and the command line store a row as its index plus one ('1' to '5'), so
// the order is fixed: a new rate is one row added at the end, plus its termios speed in
// link/serial_link_posix.cpp (a compile-time check asks for it); Win32 takes the number itself.
inline constexpr std::array<RateRow, 5> kRateTable{{
    {115200, "115200 bps", '6'},
    {57600, "57600 bps", '5'},
    {38400, "38400 bps", '4'},
    {19200, "19200 bps", '3'},
    {9600, "9600 bps", '2'},
}};
inline constexpr std::int32_t kRateRows = static_cast<std::int32_t>(kRateTable.size());

// The rate of row `row`, or 0 for a row outside the table.
constexpr std::uint32_t RateOfRow(std::int32_t row) {
    return row >= 0 && row < kRateRows ? kRateTable[static_cast<std::size_t>(row)].bitsPerSecond
                                       : 0;
}

}  // namespace zarnek::settings
