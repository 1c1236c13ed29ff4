// An enum value's name as the wire log and the summary print it: each enum has its table of
// {value, name} pairs, and this one lookup serves them all.
#pragma once

#include <cstddef>
#include <utility>

namespace zarnek::termsim {

template <typename Enum>
using ValueName = std::pair<Enum, const char*>;

// The name of `value` in `names`; `other` for a value that the table does not hold.
template <typename Enum, std::size_t N>
constexpr const char* name_of(Enum value, const ValueName<Enum> (&names)[N], const char* other) {
    for (const auto& [v, name] : names) {
        if (v == value) return name;
    }
    return other;
}

}  // namespace zarnek::termsim
