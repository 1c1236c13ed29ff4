// What every settings record must satisfy after a load or a command line, for the fuzz targets:
// a broken rule aborts, which libFuzzer and the corpus replay both report.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

namespace zarnek::fuzz {

inline void Require(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

inline void CheckRecord() {
    const auto& r = settings::settingsRecord;
    const std::string_view name(r.fileName.data(), r.fileName.size());
    Require(name.find('\0') < settings::kMaxPath, "fileName ends within its 260 bytes");
    Require(r.portNumber >= 1 && r.portNumber <= 255, "portNumber is 1 to 255");
    Require(r.rateIndex >= 0 && r.rateIndex <= 4, "rateIndex is 0 to 4");
    Require(r.linkMode == settings::LinkMode::Direct || r.linkMode == settings::LinkMode::Cradle,
            "linkMode is Direct or Cradle");
    Require(r.notifySuccess == 0 || r.notifySuccess == 1, "notifySuccess is 0 or 1");
    Require(std::string_view(r.fileName.data()).find_first_of("\r\n") == std::string_view::npos,
            "fileName holds no line end");
}

}  // namespace zarnek::fuzz
