// What the simulated terminal does with each frame: answer, store, count, and which faults hit it.
#include "terminal.h"

#include <algorithm>
#include <utility>

#include "value_names.h"

namespace zarnek::termsim {

namespace {

void add_fault(std::string& faults, const std::string& name) {
    if (!faults.empty()) {
        faults += ',';
    }
    faults += name;
}

}  // namespace

const char* action_name(Action action) {
    static constexpr ValueName<Action> kNames[] = {{Action::kAck, "ack"},
                                                   {Action::kNak, "nak"},
                                                   {Action::kText, "text"},
                                                   {Action::kNone, "none"},
                                                   {Action::kClose, "close"}};
    return name_of(action, kNames, "none");
}

Terminal::RandomDraw Terminal::draw() {
    // Always the same number of draws per frame, so that turning one random fault on does
    // not reshuffle where the others fall.
    RandomDraw d;
    d.lose_ack = rng_.uniform() < plan_.random_lose_ack;
    const bool noise = rng_.uniform() < plan_.random_noise;
    const std::uint64_t count = 1 + rng_.below(8);
    d.noise = noise ? count : 0;
    d.late = rng_.uniform() < plan_.random_late;
    return d;
}

void Terminal::fill_noise(Bytes& noise, std::uint64_t count) {
    noise.resize(count);
    for (auto& b : noise) {
        // Never a CR: that would end a line on the PC's side and turn noise into a reply.
        const auto v = static_cast<std::uint8_t>(rng_.below(255));
        b = v >= kCr ? static_cast<std::uint8_t>(v + 1) : v;
    }
}

Decision Terminal::on_frame(std::span<const std::uint8_t> frame) {
    Decision d;
    d.number = ++counters_.frames;
    const Classified c = classify(frame);
    d.kind = c.kind;
    d.defect = c.defect;
    d.data.assign(c.data.begin(), c.data.end());
    const std::uint64_t n = d.number;
    const RandomDraw random = d.kind == FrameKind::kGreeting ? RandomDraw{} : draw();

    if (plan_.close_after && *plan_.close_after == n) {
        d.action = Action::kClose;
        d.faults = "close";
        ++counters_.refused;
        return d;
    }
    // A stall is about the terminal not reading, so it holds whether or not an answer follows.
    if (const std::int64_t* stall = last_match(plan_.stall_ns, n)) {
        d.stall_ns = *stall;
    }
    if (!docked_ || plan_.silent || plan_.no_reply.contains(n)) {
        d.action = Action::kNone;
        d.faults = docked_ ? "no-reply" : "undocked";
        if (d.stall_ns > 0) {
            add_fault(d.faults, "stall:" + format_ms(d.stall_ns));
        }
        ++counters_.refused;
        return d;
    }

    bool valid = d.defect == Defect::kNone;
    if (plan_.bad_checksum.contains(n)) {
        valid = false;
        add_fault(d.faults, "bad-checksum");
    }
    d.action = valid ? Action::kAck : Action::kNak;
    if (valid) {
        d.reply.assign(kAck.begin(), kAck.end());
    } else {
        d.reply.assign(kNak.begin(), kNak.end());
    }
    if (const Bytes* text = last_match(plan_.reply, n)) {
        d.action = Action::kText;
        d.reply = *text;
        add_fault(d.faults, "reply");
    }
    const bool acked = same_bytes(d.reply, kAck);
    // Anything but a clean ACK makes the PC send the frame again, so keeping it would leave
    // the terminal with a copy the PC does not know about.
    d.stored = valid && acked;
    if (!acked) {
        ++counters_.refused;
    }

    d.send = true;
    if (plan_.lose_ack.contains(n)) {
        d.send = false;
        add_fault(d.faults, "lose-ack");
    } else if (random.lose_ack) {
        d.send = false;
        add_fault(d.faults, "random-lose-ack");
    }

    if (const std::uint64_t* count = last_match(plan_.noise, n)) {
        if (*count > 0) {
            fill_noise(d.noise, *count);
            add_fault(d.faults, "noise:" + std::to_string(*count));
        }
    } else if (random.noise > 0) {
        fill_noise(d.noise, random.noise);
        add_fault(d.faults, "random-noise:" + std::to_string(random.noise));
    }
    if (!d.send) {
        d.noise.clear();
    }

    if (const std::int64_t* late = last_match(plan_.late_ns, n)) {
        d.late_ns = *late;
        add_fault(d.faults, "late:" + format_ms(d.late_ns));
    } else if (random.late) {
        d.late_ns = plan_.random_late_ns;
        add_fault(d.faults, "random-late:" + format_ms(d.late_ns));
    }
    if (d.stall_ns > 0) {
        add_fault(d.faults, "stall:" + format_ms(d.stall_ns));
    }
    if (plan_.split.contains(n)) {
        d.split = true;
        add_fault(d.faults, "split");
    }

    const bool disturbed =
        !d.send || !acked || !d.noise.empty() || d.late_ns > 0 || d.stall_ns > 0 || d.split;
    account(d, disturbed);
    if (d.faults.empty()) {
        d.faults = "-";
    }
    return d;
}

void Terminal::account(Decision& d, bool disturbed) {
    if (!d.stored) {
        return;
    }
    switch (d.kind) {
        case FrameKind::kGreeting:
            ++counters_.greetings;
            // A new transfer: its first record cannot be a resend of the old one's last.
            previous_.reset();
            break;
        case FrameKind::kEnd:
            counters_.end = true;
            break;
        case FrameKind::kRecord:
            ++counters_.records;
            d.duplicate = previous_ && previous_disturbed_ && *previous_ == d.data;
            if (d.duplicate) {
                ++counters_.duplicates;
            }
            previous_ = d.data;
            previous_disturbed_ = disturbed;
            break;
        case FrameKind::kBad:
            break;
    }
}

}  // namespace zarnek::termsim
