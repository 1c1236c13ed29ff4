// The five settings that survive between runs, and the program-wide paths that go with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarnek::settings {

inline constexpr std::size_t kMaxPath = 260;  // MAX_PATH

enum class LinkMode : std::int32_t { Direct = 0, Cradle = 1 };

struct SettingsRecord {
    std::array<char, kMaxPath> fileName{};  // NUL-terminated 8-bit text
    std::int32_t portNumber = 0;            // 1 to 255 once loaded
    std::int32_t rateIndex = 0;             // row of the rate table, 0 to 4
    LinkMode linkMode = LinkMode::Direct;
    std::int32_t notifySuccess = 0;  // 1: a completed transfer is announced
};

extern SettingsRecord settingsRecord;

}  // namespace zarnek::settings
