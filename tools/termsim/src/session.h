// The terminal's event loop on the pty: reads, paces, answers and logs until told to stop.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "cradle.h"
#include "frame.h"
#include "options.h"
#include "pacing.h"
#include "pty_line.h"
#include "terminal.h"

namespace zarnek::termsim {

enum class ExitReason { kOnce, kIdle, kSignal, kClosed, kHangup };

const char* exit_reason_name(ExitReason reason);

// Set by the signal handler; `signal_fd` given to the session becomes readable at the same time.
extern volatile std::sig_atomic_t g_stop_requested;

struct SessionIo {
    int signal_fd = -1;
    int records_fd = -1;
    int wire_fd = -1;
};

class Session {
  public:
    Session(const Options& options, PtyLine& line, SessionIo io, std::int64_t start_ns);

    // Before the program can open the line: the cradle's first log line, and the stray bytes
    // put where the program will read them first.
    void begin();
    ExitReason run();
    std::string summary_line() const;
    // Writes a line to the wire log, stamped with the current time.
    void log_event(const std::string& text);

  private:
    struct Pending {
        Bytes frame;
        std::int64_t complete_ns = 0;
        std::int64_t read_ns = 0;
        std::uint64_t line_rate = 0;
        std::int64_t byte_ns = 0;
    };
    struct Outgoing {
        std::int64_t due_ns = 0;
        Bytes bytes;
        std::uint64_t frame = 0;
        bool noise = false;
        std::size_t part = 0;
        std::size_t parts = 0;
        bool finishes_once = false;
        std::uint64_t line_rate = 0;
    };
    enum class ReadResult { kData, kNothing, kHangup };
    struct Wake {
        bool readable = false;
        bool hangup = false;
    };

    std::int64_t pace_byte_ns(std::uint64_t line_rate) const;
    double account_ms(std::uint64_t line_rate) const;
    std::string stamp(std::int64_t t_ns) const;

    void consume();
    // False when the cradle keeps the byte from the terminal.
    bool through_cradle(std::uint8_t byte);
    ReadResult read_input();
    void handle(const Pending& p);
    void transmit(const Outgoing& out);
    std::size_t write_master(const Bytes& bytes);
    Wake wait(bool want_input, std::int64_t deadline_ns);
    bool input_ready_now() const;

    const Options& options_;
    PtyLine& line_;
    SessionIo io_;
    std::int64_t start_ns_;
    Terminal terminal_;
    FrameAssembler assembler_;
    ReceiveWire rx_;

    std::array<std::uint8_t, 4096> rbuf_{};
    std::size_t rpos_ = 0;
    std::size_t rlen_ = 0;
    std::int64_t read_ns_ = 0;
    // The program's rate when the bytes in rbuf_ came (read only with a cradle).
    std::uint64_t read_rate_ = 0;
    std::optional<Cradle> cradle_;

    std::uint64_t frame_rate_ = 0;
    std::int64_t frame_byte_ns_ = 0;
    double frame_account_ms_ = 0.0;

    std::optional<Pending> pending_;
    std::deque<Outgoing> out_;
    std::int64_t tx_free_ns_ = kLongAgo;
    std::int64_t stall_until_ns_ = 0;
    std::int64_t last_activity_ns_ = 0;
    double wire_ms_ = 0.0;
    std::optional<ExitReason> exit_;
};

}  // namespace zarnek::termsim
