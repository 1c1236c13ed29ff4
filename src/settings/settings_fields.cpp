// The shared coding of the port, rate, link and notice fields.
#include "settings/settings_fields.h"

namespace zarnek::settings {

namespace {

// White space as atol skips it in the C locale; tested by value, since bytes above 0x7F are
// negative chars and must not reach <cctype>.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Written out rather than from_chars: the port field is read as atol reads it (blanks, a sign,
// then digits up to the first other byte), which stored files and command lines rely on.
bool TakePort(std::string_view field, std::int32_t& portNumber) {
    std::size_t i = 0;
    while (i < field.size() && IsSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // Any value past kMaxPort is refused alike, so the sum stops growing there: leading zeros
    // still read as the number they pad, and no count of digits can overflow.
    std::int32_t value = 0;
    for (; i < field.size() && IsDigit(field[i]); ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > kMaxPort) return false;
    }
    if (negative || value < kMinPort) return false;
    portNumber = value;
    return true;
}

bool TakeRate(std::string_view field, std::int32_t& rateIndex) {
    if (field.empty() || field[0] < '1' || field[0] >= '1' + kRateRows) return false;
    rateIndex = field[0] - '1';
    return true;
}

bool TakeLink(std::string_view field, LinkMode& linkMode) {
    if (field.empty() || (field[0] != '1' && field[0] != '2')) return false;
    linkMode = static_cast<LinkMode>(field[0] - '1');
    return true;
}

bool TakeNotify(std::string_view field, std::int32_t& notifySuccess) {
    if (field.empty() || (field[0] != '0' && field[0] != '1')) return false;
    notifySuccess = field[0] - '0';
    return true;
}

}  // namespace zarnek::settings
