// The journal's side of the standard streams: a priority before each line, and which stream
// JOURNAL_STREAM names.
#include <charconv>
#include <string>
#include <system_error>

#include "sys/std_streams.h"

namespace zarnek::sys {

std::string PrioritizedLines(Priority priority, std::string_view text) {
    const std::string tag = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out;
    out.reserve(text.size() + tag.size());
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::size_t take = nl == std::string_view::npos ? text.size() : nl + 1;
        out += tag;
        out += text.substr(0, take);
        text.remove_prefix(take);
    }
    return out;
}

namespace {

// One decimal number that takes the whole of `text`.
bool WholeNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool JournalStreamNames(std::string_view value, std::uint64_t device, std::uint64_t inode) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    std::uint64_t d = 0;
    std::uint64_t i = 0;
    return WholeNumber(value.substr(0, colon), d) && WholeNumber(value.substr(colon + 1), i) &&
           d == device && i == inode;
}

}  // namespace zarnek::sys
