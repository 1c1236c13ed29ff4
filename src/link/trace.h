// The wire trace (--trace FILE): every event of the port and every notice, with its time, one
// line each, the same on every platform; a run without a trace pays one branch per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/serial_link.h"

namespace zarnek::link::trace {

// True while a trace file is open. Every hook below is called only when it is true.
extern bool on;

// Creates or empties `path` and starts the clock of the trace; false when the file cannot be
// opened (LastOutputError says why). What is traced is written out at once after bytes sent or
// received, a notice, a vanished device and the port's close (each followed by a wait that may
// last), when lines have been held a second, when the buffer fills, at Stop, and by
// WriteOutAtStop; never across a wait, so that a run that is killed leaves its last moments.
bool Start(const char* path);
// Writes out what is buffered and closes the file; a second call does nothing. False when some
// of the trace could not be written (a full disk), now or earlier; `why` then says why.
bool Stop(std::string* why = nullptr);
// For a handler of signal `sig` that ends the program: adds the event "stop signal=N" and
// writes out the complete lines held, with async-signal-safe calls only.
void WriteOutAtStop(int sig);

// Nanoseconds since Start.
std::uint64_t Now();

// The events. `why` empty means success.
void PortOpened(int portNumber, std::string_view path, std::string_view why);
void Applied(const LineSettings& settings, bool modemLines, bool ok);
void TimeoutsSet(const LinkTimeouts& timeouts);
void Sent(const std::uint8_t* bytes, std::size_t count, bool ok, std::uint64_t writeBeganNs);
void Received(const std::uint8_t* bytes, std::size_t count);
void Purged();
void Gone(std::string_view why);
void PortClosed();
void Notice(int kind, std::string_view style, std::string_view text);
void Answer(std::string_view answer);

// The lines themselves, apart from the file so that they can be checked: each writes one line
// with its '\n' at `out`, which holds at least kMaxLine bytes, and returns its length.
namespace format {

inline constexpr std::size_t kMaxLine = 2560;  // a 256-byte frame as hex and as escaped text

std::size_t PortOpened(char* out, std::uint64_t ns, int portNumber, std::string_view path,
                       std::string_view why);
std::size_t Applied(char* out, std::uint64_t ns, const LineSettings& settings, bool modemLines,
                    bool ok);
std::size_t TimeoutsSet(char* out, std::uint64_t ns, const LinkTimeouts& timeouts);
// `tx` for bytes written to the port, `rx` for bytes read from it; `tookNs` only for `tx`.
std::size_t Bytes(char* out, std::uint64_t ns, bool tx, const std::uint8_t* bytes,
                  std::size_t count, bool ok, std::uint64_t tookNs);
std::size_t Word(char* out, std::uint64_t ns, std::string_view event, std::string_view key,
                 std::string_view value);
std::size_t Notice(char* out, std::uint64_t ns, int kind, std::string_view style,
                   std::string_view text);
// `text` between double quotes, escaped as in the lines above: at most 4 * size + 2 bytes.
std::size_t Quoted(char* out, std::string_view text);

}  // namespace format

}  // namespace zarnek::link::trace
