// Frame-number lists (3, 2-5, 7-) and the number formats that the fault options take.
#include "frame_list.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zarnek::termsim {

namespace {

// Reads the frame lists and numbers given to the fault options, and turns nanoseconds back into
// text. Integers pass through parse_u64, which uses all_digits as its gate, so lists, ranges and
// the whole part of a time share one strict syntax. FrameSet::add cuts a list at its commas and
// has parse_range read each item, and contains later tests a frame against the stored ranges.
// Parsers report failure by returning false.
bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Turns one list item into inclusive bounds: "3" gives 3 to 3, "2-5" gives 2 to 5, and "7-" runs
// to kOpenEnd. "0", "-5", "5-2" and "2-5-7" fail, the last because its tail "5-7" is not all
// digits.
bool parse_range(std::string_view item, FrameRange& range) {
    const auto dash = item.find('-');
    std::uint64_t first = 0;
    if (dash == std::string_view::npos) {
        if (!parse_u64(item, first) || first == 0) {
            return false;
        }
        range = {first, first};
        return true;
    }
    std::uint64_t last = kOpenEnd;
    const auto tail = item.substr(dash + 1);
    if (!parse_u64(item.substr(0, dash), first) || first == 0) {
        return false;
    }
    if (!tail.empty() && (!parse_u64(tail, last) || last < first)) {
        return false;
    }
    range = {first, last};
    return true;
}

}  // namespace

bool parse_u64(std::string_view text, std::uint64_t& value) {
    if (!all_digits(text)) {
        return false;
    }
    // from_chars leaves value alone on overflow, so a failed call keeps the caller's number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_ms(std::string_view text, std::int64_t& ns) {
    const auto dot = text.find('.');
    const auto whole = text.substr(0, dot);
    const auto fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    std::uint64_t ms = 0;
    // A day and a half is far beyond any wait the PC makes; the cap keeps the arithmetic safe.
    constexpr std::uint64_t kMaxMs = 100'000'000;
    if (!parse_u64(whole, ms) || ms > kMaxMs) {
        return false;
    }
    // A dot needs digits on both sides, so "5." and ".5" are refused.
    if (dot != std::string_view::npos && (!all_digits(fraction) || fraction.size() > 6)) {
        return false;
    }
    std::int64_t frac_ns = 0;
    std::int64_t scale = 100'000;
    // Each digit is worth a tenth of the one before: "0.25" adds 2 * 100'000 and 5 * 10'000,
    // giving 250'000 ns.
    for (const char c : fraction) {
        frac_ns += (c - '0') * scale;
        scale /= 10;
    }
    ns = static_cast<std::int64_t>(ms) * 1'000'000 + frac_ns;
    return true;
}

bool parse_probability(std::string_view text, double& value) {
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return false;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars also reads "nan", which passes both range comparisons; only isfinite stops it.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed) ||
        parsed < 0.0 || parsed > 1.0) {
        return false;
    }
    value = parsed;
    return true;
}

bool split_rule(std::string_view text, std::string_view& list, std::string_view& value) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    list = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

bool FrameSet::add(std::string_view text, std::string& error) {
    std::vector<FrameRange> parsed;
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        FrameRange range;
        if (!parse_range(item, range)) {
            error = "bad frame list '" + std::string(text) + "' (want e.g. 3 or 2-5 or 7-, " +
                    "frames counted from 1)";
            return false;
        }
        parsed.push_back(range);
        if (comma == std::string_view::npos) {
            break;
        }
        // A trailing comma leaves an empty item, which the next pass refuses.
        rest = rest.substr(comma + 1);
    }
    ranges_.insert(ranges_.end(), parsed.begin(), parsed.end());
    return true;
}

bool FrameSet::contains(std::uint64_t frame) const {
    for (const auto& r : ranges_) {
        if (frame >= r.first && frame <= r.last) {
            return true;
        }
    }
    return false;
}

std::string format_ms(std::int64_t ns) {
    std::array<char, 32> buf{};
    const long long whole = ns / 1'000'000;
    long long frac = ns % 1'000'000;
    int digits = 6;
    // Dropping trailing zeros also counts the decimals left, and the padding needs that count:
    // 2'050'000 ns leaves 5 with two digits, printed as "2.05", not "2.5".
    while (digits > 0 && frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    if (digits == 0) {
        std::snprintf(buf.data(), buf.size(), "%lld", whole);
    } else {
        std::snprintf(buf.data(), buf.size(), "%lld.%0*lld", whole, digits, frac);
    }
    return buf.data();
}

}  // namespace zarnek::termsim
