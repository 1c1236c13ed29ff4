// Command-line options of zarnek-termsim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.h"

namespace zarnek::termsim {

enum class PaceMode { kOff, kFixed, kLine };

struct Options {
    std::string link;
    std::string records;
    std::string wire;
    PaceMode pace = PaceMode::kOff;
    std::uint64_t pace_bps = 0;
    bool once = false;
    std::int64_t idle_exit_ns = 0;
    std::int64_t split_gap_ns = 5'000'000;
    FaultPlan faults;
    // The IR cradle in front of the terminal: its transceiver's starting rate (0: no cradle)
    // and the byte it answers a probe with (none given: the probe byte itself).
    std::uint64_t cradle_rate = 0;
    std::optional<std::uint8_t> cradle_echo;
    // Bytes already waiting for the program when it first opens the line.
    Bytes stray;
    // When set, the terminal answers only while this file exists: a test docks it and takes it
    // away again by making and removing the file.
    std::string docked;
};

enum class ParseStatus { kRun, kHelp, kBadUsage };

// `args` excludes the program name. On kBadUsage `error` says what was wrong.
ParseStatus parse_options(std::span<const std::string_view> args, Options& options,
                          std::string& error);

std::string_view usage_text();

// Every option name, "--help" included.
std::vector<std::string_view> option_names();

}  // namespace zarnek::termsim
