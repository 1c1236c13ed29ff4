// Frame-number lists (3, 2-5, 7-) and the number formats that the fault options take.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zarnek::termsim {

inline constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();

struct FrameRange {
    std::uint64_t first = 1;
    std::uint64_t last = kOpenEnd;
};

// Frame numbers are 1-based and count every frame received, greetings and resends included.
class FrameSet {
  public:
    // Appends the ranges of `text` so that repeated options add up; on error nothing is added.
    bool add(std::string_view text, std::string& error);
    void add_range(FrameRange range) { ranges_.push_back(range); }
    bool contains(std::uint64_t frame) const;
    bool empty() const { return ranges_.empty(); }

  private:
    std::vector<FrameRange> ranges_;
};

// A LIST=VALUE option; when several rules name the same frame the one given last wins.
template <class Value>
struct FrameRule {
    FrameSet frames;
    Value value{};
};

template <class Value>
const Value* last_match(const std::vector<FrameRule<Value>>& rules, std::uint64_t frame) {
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->frames.contains(frame)) {
            return &it->value;
        }
    }
    return nullptr;
}

// Strict decimal: no sign, no spaces, no overflow.
bool parse_u64(std::string_view text, std::uint64_t& value);
// Milliseconds with up to 6 decimals ("5", "0.25"), returned in nanoseconds.
bool parse_ms(std::string_view text, std::int64_t& ns);
// A probability from 0 to 1 ("0.05", "1").
bool parse_probability(std::string_view text, double& value);
// Splits "LIST=VALUE" at the first '='.
bool split_rule(std::string_view text, std::string_view& list, std::string_view& value);

// "2.5" for 2'500'000 ns: used in logs and fault labels.
std::string format_ms(std::int64_t ns);

}  // namespace zarnek::termsim
