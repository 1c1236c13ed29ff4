// What the simulated terminal does with each frame: answer, store, count, and which faults hit it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame.h"
#include "frame_list.h"
#include "prng.h"

namespace zarnek::termsim {

struct FaultPlan {
    FrameSet no_reply;
    FrameSet lose_ack;
    FrameSet split;
    FrameSet bad_checksum;
    std::vector<FrameRule<Bytes>> reply;
    std::vector<FrameRule<std::int64_t>> late_ns;
    std::vector<FrameRule<std::uint64_t>> noise;
    std::vector<FrameRule<std::int64_t>> stall_ns;
    std::optional<std::uint64_t> close_after;
    bool silent = false;
    double random_lose_ack = 0.0;
    double random_noise = 0.0;
    double random_late = 0.0;
    std::int64_t random_late_ns = 0;
    std::uint64_t seed = 1;
};

enum class Action {
    kAck,    // "ACK\r"
    kNak,    // "NAK\r"
    kText,   // a --reply text
    kNone,   // ignored as if lost on the way in
    kClose,  // the line is closed instead of answering
};

const char* action_name(Action action);

struct Decision {
    std::uint64_t number = 0;
    FrameKind kind = FrameKind::kBad;
    Defect defect = Defect::kNone;
    Action action = Action::kNone;
    // Kept in the terminal (a record goes to the records file).
    bool stored = false;
    bool duplicate = false;
    // False when the reply is decided but lost on the way out.
    bool send = false;
    Bytes data;
    Bytes reply;
    Bytes noise;
    bool split = false;
    std::int64_t late_ns = 0;
    std::int64_t stall_ns = 0;
    // Names of the faults that touched this frame, for the wire log ("-" when none).
    std::string faults;

    bool replies() const { return send && (!reply.empty() || !noise.empty()); }
};

struct Counters {
    std::uint64_t frames = 0;
    std::uint64_t greetings = 0;
    std::uint64_t records = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t refused = 0;
    bool end = false;
    std::uint64_t garbage = 0;
};

class Terminal {
  public:
    explicit Terminal(FaultPlan plan) : plan_(std::move(plan)), rng_(plan_.seed) {}

    // `frame` is complete, final CR included; frames are numbered in the order given.
    Decision on_frame(std::span<const std::uint8_t> frame);
    void on_garbage(std::size_t bytes) { counters_.garbage += bytes; }
    // Undocked, the terminal hears nothing: every frame goes unanswered and unstored.
    void set_docked(bool docked) { docked_ = docked; }
    const Counters& counters() const { return counters_; }

  private:
    struct RandomDraw {
        bool lose_ack = false;
        std::uint64_t noise = 0;
        bool late = false;
    };

    RandomDraw draw();
    void fill_noise(Bytes& noise, std::uint64_t count);
    void account(Decision& d, bool disturbed);

    FaultPlan plan_;
    SplitMix64 rng_;
    Counters counters_;
    // The last accepted record and whether its reply reached the PC cleanly: a resend of it
    // is what a duplicate looks like.
    std::optional<Bytes> previous_;
    bool previous_disturbed_ = false;
    bool docked_ = true;
};

}  // namespace zarnek::termsim
