// The terminal's event loop on the pty: reads, paces, answers and logs until told to stop.
#include "session.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "clock.h"
#include "reply_text.h"
#include "value_names.h"

namespace zarnek::termsim {

// Carries bytes from the pty to a reply and back. read_input fills rbuf_, consume feeds it through
// the optional cradle into the frame assembler, and a finished frame waits in pending_ until its
// computed arrival time. handle then asks the terminal for a decision and queues timed writes in
// out_, which transmit sends once they are due. No input is consumed while a frame is pending, so
// at most one is in hand. begin belongs before run, which ends on a stop request, idleness, a
// hang-up or a value in exit_.
volatile std::sig_atomic_t g_stop_requested = 0;

namespace {

// While pacing, the next frame usually follows a reply within a fraction of a millisecond;
// polling in that window instead of sleeping saves the wake-up time, which would otherwise
// add to every exchange and make the program look slower than the wire.
constexpr std::int64_t kSpinReadNs = 1'000'000;

// A negative fd means this output is off. Short writes are continued, but an error other than
// EINTR drops the rest of the text without telling the caller.
void write_all(int fd, const std::string& text) {
    if (fd < 0) {
        return;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

const char* exit_reason_name(ExitReason reason) {
    static constexpr ValueName<ExitReason> kNames[] = {{ExitReason::kOnce, "once"},
                                                       {ExitReason::kIdle, "idle"},
                                                       {ExitReason::kSignal, "signal"},
                                                       {ExitReason::kClosed, "closed"},
                                                       {ExitReason::kHangup, "hangup"}};
    return name_of(reason, kNames, "hangup");
}

// Keeps references to `options` and `line`, so both must outlive the session. The idle clock
// starts here, not at the first byte.
Session::Session(const Options& options, PtyLine& line, SessionIo io, std::int64_t start_ns)
    : options_(options),
      line_(line),
      io_(io),
      start_ns_(start_ns),
      terminal_(options.faults),
      last_activity_ns_(monotonic_ns()) {
    // Rate 0 means no cradle: the optional stays empty and each byte goes straight to the frame
    // assembler.
    if (options.cradle_rate != 0) {
        cradle_.emplace(options.cradle_rate, options.cradle_echo.value_or(kEchoProbe));
    }
}

void Session::begin() {
    // What the log's time 0 is on CLOCK_MONOTONIC, so that a test can set the program's own
    // moments (its start, its exit) against the wire.
    std::array<char, 64> anchor{};
    std::snprintf(anchor.data(), anchor.size(), "start monotonic_ms=%.3f",
                  static_cast<double>(start_ns_) / 1e6);
    log_event(anchor.data());
    if (cradle_) {
        log_event("cradle start transceiver=" + std::to_string(cradle_->rate()) +
                  " echo=" + hex_bytes(Bytes{options_.cradle_echo.value_or(kEchoProbe)}));
    }
    // Bytes go out one at a time so that each gets its own log line and its own drop mark. They
    // are not added to wire_ms_.
    for (const std::uint8_t byte : options_.stray) {
        // The simulator's own slave fd keeps the pty's input queue, so the byte waits there
        // until the program reads it.
        const std::size_t done = write_master(Bytes{byte});
        log_event("stray byte=" + hex_bytes(Bytes{byte}) + (done == 1 ? "" : " dropped=1"));
    }
}

// A result of 0 means that bytes take no time, which is how pacing is turned off.
std::int64_t Session::pace_byte_ns(std::uint64_t line_rate) const {
    switch (options_.pace) {
        case PaceMode::kOff:
            return 0;
        case PaceMode::kFixed:
            return byte_time_ns(options_.pace_bps);
        case PaceMode::kLine:
            return byte_time_ns(line_rate);
    }
    return 0;
}

// Unlike pace_byte_ns, this still charges the line rate when pacing is off, so wire_ms_ tells what
// the traffic would have cost on a real line.
double Session::account_ms(std::uint64_t line_rate) const {
    return byte_time_ms(options_.pace == PaceMode::kFixed ? options_.pace_bps : line_rate);
}

// Milliseconds since start_ns_ with microsecond digits: a moment 2,500,000 ns after the start
// becomes "2.500".
std::string Session::stamp(std::int64_t t_ns) const {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%.3f", static_cast<double>(t_ns - start_ns_) / 1e6);
    return buf.data();
}

// Stamped with the time of the call, while frame and garbage lines carry computed arrival times.
void Session::log_event(const std::string& text) {
    write_all(io_.wire_fd, stamp(monotonic_ns()) + " " + text + "\n");
}

std::string Session::summary_line() const {
    const Counters& c = terminal_.counters();
    std::array<char, 256> buf{};
    // The casts make the arguments fit %llu whatever integer type the counters have. The cradle
    // part is appended to the string afterwards, so it takes no room in the fixed buffer.
    std::snprintf(
        buf.data(), buf.size(),
        "summary frames=%llu greetings=%llu records=%llu duplicates=%llu refused=%llu "
        "end=%s garbage=%llu wire_ms=%.3f",
        static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.greetings),
        static_cast<unsigned long long>(c.records), static_cast<unsigned long long>(c.duplicates),
        static_cast<unsigned long long>(c.refused), c.end ? "yes" : "no",
        static_cast<unsigned long long>(c.garbage), wire_ms_);
    std::string line = buf.data();
    if (cradle_) {
        const CradleCounters& k = cradle_->counters();
        line += " cradle=" + std::to_string(cradle_->rate()) +
                " echoes=" + std::to_string(k.echoes) + " switches=" + std::to_string(k.switches);
    }
    return line;
}

// Each pass does the first thing that is ready, in the order stop, due write, completed frame,
// buffered input, and then starts over with a fresh clock reading. Only when none applies does it
// go on to read or wait.
ExitReason Session::run() {
    while (!exit_) {
        if (g_stop_requested) {
            return ExitReason::kSignal;
        }
        const std::int64_t now = monotonic_ns();
        // Only the front is checked, so the queue relies on due times that do not decrease from
        // front to back.
        if (!out_.empty() && out_.front().due_ns <= now) {
            const Outgoing out = std::move(out_.front());
            out_.pop_front();
            transmit(out);
            continue;
        }
        if (pending_ && pending_->complete_ns <= now) {
            const Pending p = std::move(*pending_);
            // Moving the value out leaves the optional engaged; without the reset, the frame would
            // be handled again and reading would stay blocked.
            pending_.reset();
            handle(p);
            continue;
        }
        // This gates buffered bytes as well as new reads. During a stall or while a frame is
        // pending, unread bytes stay in the pty, so the program can see its output back up.
        const bool may_read = !pending_ && now >= stall_until_ns_ && line_.is_open();
        if (may_read && rpos_ < rlen_) {
            consume();
            continue;
        }
        // Becomes the earliest of the next write, the pending frame's completion, the stall's end
        // and the idle limit; kNever means that only input or a signal can end the wait.
        std::int64_t deadline = kNever;
        if (!out_.empty()) {
            deadline = out_.front().due_ns;
        }
        if (pending_) {
            deadline = std::min(deadline, pending_->complete_ns);
        }
        if (now < stall_until_ns_) {
            deadline = std::min(deadline, stall_until_ns_);
        }
        // With a 5,000 ms limit, last activity at 2,000 ms and a stall until 4,000 ms, the session
        // goes idle at 9,000 ms. Queued replies and a pending frame hold this off.
        if (options_.idle_exit_ns > 0 && out_.empty() && may_read) {
            // A stall is not idleness: the clock starts again when reading resumes.
            const std::int64_t idle_at =
                std::max(last_activity_ns_, stall_until_ns_) + options_.idle_exit_ns;
            // Input that came in right at the limit still counts. The deadline is then left
            // without an idle limit, and the wait below returns at once with the input.
            if (now >= idle_at && !input_ready_now()) {
                return ExitReason::kIdle;
            }
            if (now < idle_at) {
                deadline = std::min(deadline, idle_at);
            }
        }
        // Activity at 10.0 ms keeps this branch going until 11.0 ms, unless a deadline is close
        // enough to need the precise sleep in wait. It needs a non-blocking master, as a blocking
        // read would hold up due writes.
        if (may_read && options_.pace != PaceMode::kOff && now - last_activity_ns_ < kSpinReadNs &&
            deadline - now > kFineWindowNs) {
            const ReadResult r = read_input();
            if (r == ReadResult::kHangup) {
                return ExitReason::kHangup;
            }
            if (r == ReadResult::kNothing) {
                // The kernel hands the program's bytes over in a worker thread, which may be
                // waiting for this very CPU.
                sched_yield();
            }
            continue;
        }
        // May come back with neither flag set, after a deadline or a signal; the next pass then
        // finds out what is due.
        const Wake wake = wait(may_read, deadline);
        if (wake.hangup) {
            return ExitReason::kHangup;
        }
        if (wake.readable && read_input() == ReadResult::kHangup) {
            return ExitReason::kHangup;
        }
    }
    return *exit_;
}

// Called only once rbuf_ is used up, because run consumes buffered bytes first; otherwise the read
// would overwrite bytes not yet parsed.
Session::ReadResult Session::read_input() {
    const ssize_t n = ::read(line_.master(), rbuf_.data(), rbuf_.size());
    if (n > 0) {
        rpos_ = 0;
        rlen_ = static_cast<std::size_t>(n);
        read_ns_ = monotonic_ns();
        last_activity_ns_ = read_ns_;
        if (cradle_) {
            // Both ends of a pty share one termios: this is the rate the program has set.
            read_rate_ = line_.rate();
        }
        return ReadResult::kData;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return ReadResult::kNothing;
    }
    // End of file and errors other than EAGAIN and EINTR all end the session as a hang-up.
    return ReadResult::kHangup;
}

void Session::consume() {
    while (rpos_ < rlen_) {
        // The rate is sampled once per frame, so a rate change partway through does not alter the
        // pacing or cost of that frame's remaining bytes.
        if (assembler_.at_frame_start()) {
            frame_rate_ = line_.rate();
            frame_byte_ns_ = pace_byte_ns(frame_rate_);
            frame_account_ms_ = account_ms(frame_rate_);
        }
        const std::uint8_t byte = rbuf_[rpos_++];
        // Bytes the cradle keeps skip the assembler and the arrival clock; through_cradle has
        // already charged and logged them.
        if (cradle_ && !through_cradle(byte)) {
            continue;
        }
        wire_ms_ += frame_account_ms_;
        // Bytes from one read share the same read_ns_, so their spacing on the simulated wire can
        // only come from rx_ and the byte time.
        const std::int64_t arrival = rx_.arrive(read_ns_, frame_byte_ns_);
        const FrameAssembler::Step step = assembler_.push(byte);
        if (step.dropped > 0) {
            terminal_.on_garbage(step.dropped);
            write_all(io_.wire_fd,
                      stamp(arrival) + " garbage len=" + std::to_string(step.dropped) + "\n");
        }
        if (step.frame_done) {
            const auto frame = assembler_.frame();
            // Copies the frame so that it does not depend on the assembler's storage while it
            // waits.
            pending_ = Pending{Bytes(frame.begin(), frame.end()), arrival, read_ns_, frame_rate_,
                               frame_byte_ns_};
            // The rest of the buffer waits for a later call: if a 30-byte read completes a frame
            // at byte 12, rpos_ stays at 12 and 18 bytes remain.
            return;
        }
    }
}

bool Session::through_cradle(std::uint8_t byte) {
    const CradleStep step =
        cradle_->on_byte(byte, read_rate_, read_ns_, assembler_.at_frame_start());
    if (step.action == CradleAction::kPass) {
        return true;
    }
    // Only kept bytes are charged here, since consume charges those that pass; charging before the
    // return above would count them twice.
    wire_ms_ += byte_time_ms(read_rate_);
    if (step.action == CradleAction::kIgnored) {
        terminal_.on_garbage(1);
    }
    std::string line = stamp(read_ns_) + " cradle byte=" + hex_bytes(Bytes{byte}) +
                       " rate=" + std::to_string(read_rate_) +
                       " transceiver=" + std::to_string(step.transceiver) +
                       " action=" + cradle_action_name(step.action);
    if (step.target != 0) {
        line += " target=" + std::to_string(step.target);
    }
    if (step.reply) {
        // At once: the program looks for the echo only after a step delay of its own.
        const std::size_t done = write_master(Bytes{*step.reply});
        last_activity_ns_ = monotonic_ns();
        wire_ms_ += static_cast<double>(done) * byte_time_ms(read_rate_);
        line += " echo=" + hex_bytes(Bytes{*step.reply});
        if (done != 1) {
            line += " dropped=1";
        }
    }
    write_all(io_.wire_fd, line + "\n");
    return false;
}

// Turns a completed frame into a log line, a stored record and queued writes. It sends nothing
// itself; run calls transmit when each write falls due.
void Session::handle(const Pending& p) {
    if (!options_.docked.empty()) {
        // Looked at for each frame, so a test's dock or undock counts from its next frame.
        terminal_.set_docked(::access(options_.docked.c_str(), F_OK) == 0);
    }
    const Decision d = terminal_.on_frame(p.frame);
    write_all(io_.wire_fd,
              stamp(p.complete_ns) + " frame=" + std::to_string(d.number) +
                  " rate=" + std::to_string(p.line_rate) +
                  " len=" + std::to_string(p.frame.size()) + " hex=" + hex_bytes(p.frame) +
                  " kind=" + kind_name(d.kind) + " action=" + action_name(d.action) +
                  " sent=" + (d.replies() ? "yes" : "no") + " stored=" + (d.stored ? "yes" : "no") +
                  " dup=" + (d.duplicate ? "yes" : "no") + " reason=" + defect_name(d.defect) +
                  " faults=" + d.faults + " read=" + stamp(p.read_ns) + "\n");
    // The frame is already logged at this point. Replies still queued for earlier frames are
    // discarded, as the line they would go to is closed.
    if (d.action == Action::kClose) {
        out_.clear();
        line_.close();
        exit_ = ExitReason::kClosed;
        return;
    }
    // A record marked as a duplicate is still stored, so it appears in the records output again.
    if (d.stored && d.kind == FrameKind::kRecord) {
        std::string line(d.data.begin(), d.data.end());
        line += "\r\n";
        write_all(io_.records_fd, line);
    }
    if (d.stall_ns > 0) {
        // Counted from the frame's completion, not from now: completion at 100 ms with a 500 ms
        // stall resumes reading at 600 ms, and bytes already read at 102 ms are treated as read at
        // 600 ms.
        stall_until_ns_ = p.complete_ns + d.stall_ns;
        // Whatever was already read past this frame counts as read when reading resumes.
        read_ns_ = std::max(read_ns_, stall_until_ns_);
    }
    if (!d.replies()) {
        return;
    }
    // Noise goes in front of the reply in one buffer, and the planned writes address it by offset
    // and length.
    Bytes bytes = d.noise;
    bytes.insert(bytes.end(), d.reply.begin(), d.reply.end());
    const ReplyShape shape{d.noise.size(), d.reply.size(), d.split, options_.split_gap_ns,
                           d.late_ns};
    // A stall delays this reply as well as later reading. tx_free_ns_ carries the end of the
    // previous reply into the plan, and is then updated for the next one.
    const ReplyPlan plan = plan_reply(p.complete_ns + d.stall_ns, tx_free_ns_, p.byte_ns, shape);
    tx_free_ns_ = plan.wire_free;
    // An end frame that was not stored does not finish the run, which leaves room for the program
    // to send it again.
    const bool ends_run = options_.once && d.kind == FrameKind::kEnd && d.stored;
    // Noise is left out of the part numbers: a plan of one noise write and two reply writes is
    // logged as "noise", "1/2" and "2/2".
    const std::size_t parts = static_cast<std::size_t>(std::count_if(
        plan.writes.begin(), plan.writes.end(), [](const auto& w) { return !w.noise; }));
    std::size_t part = 0;
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        const PlannedWrite& w = plan.writes[i];
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(w.offset);
        Outgoing out;
        out.due_ns = w.due;
        out.bytes.assign(first, first + static_cast<std::ptrdiff_t>(w.length));
        out.frame = d.number;
        out.noise = w.noise;
        out.part = w.noise ? 0 : ++part;
        out.parts = parts;
        // Only the last write carries the flag, so the session does not exit with part of the
        // final reply still queued.
        out.finishes_once = ends_run && i + 1 == plan.writes.size();
        out.line_rate = p.line_rate;
        out_.push_back(std::move(out));
    }
}

// Returns the number of bytes written, so that callers can log the shortfall and charge only what
// went out.
std::size_t Session::write_master(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(line_.master(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // The program has let the pty fill up; give it a moment, then drop the rest.
            pollfd pfd{line_.master(), POLLOUT, 0};
            // Nothing else in the session runs during this wait of up to 100 ms. A signal that
            // interrupts it also ends the write, because poll then returns -1.
            if (poll(&pfd, 1, 100) > 0) {
                continue;
            }
        }
        break;
    }
    return done;
}

void Session::transmit(const Outgoing& out) {
    // Stamped as the write starts: what the kernel then takes to hand the bytes over is the
    // same for every reply and not part of the terminal's timing.
    const std::int64_t t = monotonic_ns();
    const std::size_t done = write_master(out.bytes);
    last_activity_ns_ = t;
    // Dropped bytes cost no wire time.
    wire_ms_ += static_cast<double>(done) * account_ms(out.line_rate);
    // Noise counts as part of the reply: it is what the program reads in its place.
    std::string line = stamp(t) + " reply frame=" + std::to_string(out.frame) +
                       " hex=" + hex_bytes(out.bytes) + " len=" + std::to_string(out.bytes.size()) +
                       " part=" +
                       (out.noise ? std::string("noise")
                                  : std::to_string(out.part) + "/" + std::to_string(out.parts));
    if (done < out.bytes.size()) {
        line += " dropped=" + std::to_string(out.bytes.size() - done);
    }
    write_all(io_.wire_fd, line + "\n");
    // Set even when bytes were dropped, so a program that has stopped reading cannot keep a
    // finished run alive.
    if (out.finishes_once) {
        exit_ = ExitReason::kOnce;
    }
}

bool Session::input_ready_now() const {
    pollfd pfd{line_.master(), POLLIN, 0};
    // The zero timeout makes this a check without waiting. A hang-up without readable data does
    // not count as input.
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

// Waits in two stages: ppoll up to kFineWindowNs before the deadline, then sleep_until for the
// remainder. Input and the signal fd are watched only in the first stage.
Session::Wake Session::wait(bool want_input, std::int64_t deadline_ns) {
    while (!g_stop_requested) {
        const std::int64_t now = monotonic_ns();
        if (deadline_ns != kNever && deadline_ns - now <= kFineWindowNs) {
            sleep_until(deadline_ns);
            return {};
        }
        std::array<pollfd, 2> fds{{{io_.signal_fd, POLLIN, 0}, {line_.master(), POLLIN, 0}}};
        // Without wanted input the pty is left out altogether; otherwise unread bytes would wake
        // ppoll at once, and the loop would spin through a stall.
        const nfds_t count = want_input ? 2 : 1;
        timespec timeout{};
        const timespec* limit = nullptr;
        if (deadline_ns != kNever) {
            timeout = to_timespec(deadline_ns - now - kFineWindowNs);
            limit = &timeout;
        }
        const int r = ppoll(fds.data(), count, limit, nullptr);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {false, true};
        }
        // The coarse part has run out; the next round finds the deadline inside the fine window.
        if (r == 0) {
            continue;
        }
        // Checked before the pty so that a stop request wins over waiting input. The fd is not
        // drained here, since run looks at g_stop_requested next.
        if (fds[0].revents != 0) {
            return {};
        }
        // Tested before the hang-up bits, so bytes that are still readable are taken before the
        // session ends.
        if ((fds[1].revents & POLLIN) != 0) {
            return {true, false};
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return {false, true};
        }
    }
    return {};
}

}  // namespace zarnek::termsim
