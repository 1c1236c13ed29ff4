// The IR cradle's transceiver in front of the simulated terminal: echo probes, the switch
// sequence, and which of the program's bytes get through to the terminal.
#include "cradle.h"

#include <array>
#include <utility>

#include "value_names.h"

namespace zarnek::termsim {

namespace {

constexpr std::array<std::pair<std::uint8_t, std::uint64_t>, 5> kCodes{{
    {'2', 9600},
    {'3', 19200},
    {'4', 38400},
    {'5', 57600},
    {'6', 115200},
}};

}  // namespace

std::uint64_t cradle_code_rate(std::uint8_t code) {
    for (const auto& [c, rate] : kCodes) {
        if (c == code) {
            return rate;
        }
    }
    return 0;
}

const char* cradle_action_name(CradleAction action) {
    static constexpr ValueName<CradleAction> kNames[] = {
        {CradleAction::kPass, "pass"},        {CradleAction::kIgnored, "ignored"},
        {CradleAction::kEcho, "echo"},        {CradleAction::kControl, "control"},
        {CradleAction::kCode, "code"},        {CradleAction::kLoad, "load"},
        {CradleAction::kBadCode, "bad-code"}, {CradleAction::kBadLoad, "bad-load"}};
    return name_of(action, kNames, "pass");
}

CradleStep Cradle::on_byte(std::uint8_t byte, std::uint64_t line_rate, std::int64_t arrival_ns,
                           bool frame_start) {
    const bool quiet = arrival_ns - last_arrival_ns_ >= kCommandQuietNs;
    last_arrival_ns_ = arrival_ns;
    CradleStep step;
    step.transceiver = rate_;
    if (line_rate != rate_) {
        // A byte at the wrong rate reaches the transceiver as garbage, and a switch sequence
        // it breaks into is lost with it.
        phase_ = Phase::kIdle;
        ++counters_.ignored;
        step.action = CradleAction::kIgnored;
        return step;
    }
    switch (phase_) {
        case Phase::kControl:
            target_ = cradle_code_rate(byte);
            phase_ = target_ != 0 ? Phase::kCode : Phase::kIdle;
            step.action = target_ != 0 ? CradleAction::kCode : CradleAction::kBadCode;
            step.target = target_;
            return step;
        case Phase::kCode:
            phase_ = Phase::kIdle;
            if (byte != kLoadByte) {
                step.action = CradleAction::kBadLoad;
                return step;
            }
            // The real transceiver moves once RTS goes up again, which a pty cannot show;
            // the program changes its rate only with that same apply, so nothing it sends
            // in between is lost by moving now.
            rate_ = target_;
            ++counters_.switches;
            step.action = CradleAction::kLoad;
            step.target = target_;
            return step;
        case Phase::kIdle:
            break;
    }
    if (frame_start && quiet && byte == kEchoProbe) {
        ++counters_.echoes;
        step.action = CradleAction::kEcho;
        step.reply = echo_;
    } else if (frame_start && quiet && byte == kControlByte) {
        phase_ = Phase::kControl;
        step.action = CradleAction::kControl;
    }
    return step;
}

}  // namespace zarnek::termsim
