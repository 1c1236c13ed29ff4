// The IR cradle's transceiver in front of the simulated terminal: echo probes, the switch
// sequence, and which of the program's bytes get through to the terminal.
#pragma once

#include <cstdint>
#include <optional>

#include "pacing.h"

namespace zarnek::termsim {

inline constexpr std::uint8_t kEchoProbe = 0x0F;
inline constexpr std::uint8_t kControlByte = 0x07;
inline constexpr std::uint8_t kLoadByte = 0x51;

// A pty has no RTS, so commands are told from data by timing: the program lowers RTS and
// sleeps at least 100 ms before every command byte, while a frame's bytes come together and
// a record follows the ACK before it at once. A byte counts as a command only when it starts
// a frame and the line was quiet this long before it.
inline constexpr std::int64_t kCommandQuietNs = 50'000'000;

// The rate that a switch sequence's rate code names ('2' to '6'); 0 for any other byte.
std::uint64_t cradle_code_rate(std::uint8_t code);

enum class CradleAction {
    kPass,     // at the transceiver's rate and no command: on to the terminal
    kIgnored,  // sent at another rate: the transceiver cannot make it out
    kEcho,     // a probe at the transceiver's rate: answered
    kControl,  // 0x07: a switch sequence begins
    kCode,     // the rate code after it
    kLoad,     // 0x51 after the code: the transceiver now runs at the code's rate
    kBadCode,  // no rate code after 0x07: the sequence is dropped
    kBadLoad,  // no 0x51 after the code: the sequence is dropped
};

const char* cradle_action_name(CradleAction action);

struct CradleStep {
    CradleAction action = CradleAction::kPass;
    // The rate the transceiver ran at when the byte came.
    std::uint64_t transceiver = 0;
    // The byte sent back to the program (kEcho).
    std::optional<std::uint8_t> reply;
    // The rate that the code names (kCode, kLoad).
    std::uint64_t target = 0;
};

struct CradleCounters {
    std::uint64_t echoes = 0;
    std::uint64_t ignored = 0;
    std::uint64_t switches = 0;
};

class Cradle {
  public:
    Cradle(std::uint64_t rate, std::uint8_t echo) : rate_(rate), echo_(echo) {}

    // `byte` came at `arrival_ns` while the program's side of the line ran at `line_rate`;
    // `frame_start` is true when the terminal holds no part of a frame.
    CradleStep on_byte(std::uint8_t byte, std::uint64_t line_rate, std::int64_t arrival_ns,
                       bool frame_start);

    std::uint64_t rate() const { return rate_; }
    const CradleCounters& counters() const { return counters_; }

  private:
    enum class Phase { kIdle, kControl, kCode };

    std::uint64_t rate_;
    std::uint8_t echo_;
    Phase phase_ = Phase::kIdle;
    std::uint64_t target_ = 0;
    std::int64_t last_arrival_ns_ = kLongAgo;
    CradleCounters counters_;
};

}  // namespace zarnek::termsim
