// The port list grammar of --ports, apart from the option table so that both builds and the
// watch share one reading of it.
#include "app/ports/port_list.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "settings/settings.h"

namespace zarnek::app {

namespace {

// A port number of digits only: a sign, a blank or a letter is no port; more digits than any
// port has is out of range, however many leading zeros stand before them.
enum class Number { Ok, NotANumber, OutOfRange };

Number ReadPort(std::string_view digits, int& port) {
    const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!allDigits) return Number::NotANumber;
    // Digits past what an int holds are out of range as any other number past the last port.
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || value < settings::kMinPort || value > settings::kMaxPort)
        return Number::OutOfRange;
    port = value;
    return Number::Ok;
}

bool Refuse(std::vector<int>& ports, std::string& error, std::string why) {
    ports.clear();
    error = std::move(why);
    return false;
}

}  // namespace

bool ParsePortList(std::string_view text, std::vector<int>& ports, std::string& error) {
    ports.clear();
    std::array<bool, settings::kMaxPort + 1> named{};
    const std::string range =
        " from " + std::to_string(settings::kMinPort) + " to " + std::to_string(settings::kMaxPort);
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        const std::string shown(item);
        if (item.empty()) return Refuse(ports, error, "an empty item in the port list");
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        const Number a = ReadPort(item.substr(0, dash), first);
        Number b = a;
        if (dash == std::string_view::npos) {
            last = first;
        } else {
            b = ReadPort(item.substr(dash + 1), last);
        }
        if (a == Number::NotANumber || b == Number::NotANumber) {
            return Refuse(ports, error,
                          "not a port or a range of ports: " + shown + " (write 3 or 7-12)");
        }
        if (a == Number::OutOfRange || b == Number::OutOfRange) {
            return Refuse(ports, error,
                          "a port out of range: " + shown + " (ports go" + range + ")");
        }
        if (last < first) {
            return Refuse(ports, error, "a range that ends below its start: " + shown);
        }
        for (int p = first; p <= last; ++p) {
            if (named[static_cast<std::size_t>(p)]) {
                return Refuse(ports, error, "port " + std::to_string(p) + " named twice");
            }
            named[static_cast<std::size_t>(p)] = true;
        }
        if (comma == text.size()) break;
        at = comma + 1;
    }
    for (int p = settings::kMinPort; p <= settings::kMaxPort; ++p) {
        if (named[static_cast<std::size_t>(p)]) ports.push_back(p);
    }
    return true;
}

std::string FormatPortList(const std::vector<int>& ports) {
    std::string out;
    for (std::size_t i = 0; i < ports.size();) {
        std::size_t j = i;
        while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(ports[i]);
        if (j - i >= 2) {
            out += '-' + std::to_string(ports[j]);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace zarnek::app
