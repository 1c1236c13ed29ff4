// The conversation with the terminal: greeting, one acknowledged record per line of the lookup
// file, end marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/notice.h"

namespace zarnek::link {

inline constexpr std::size_t kRecordBufferSize = 256;
inline constexpr std::size_t kMaxRecordData = kRecordBufferSize - 3;  // data, H, L, CR
inline constexpr int kGreetingTries = 3;
inline constexpr int kRecordTries = 11;

// The frame that asks a terminal whether it is ready for a file, and the reply of one that is
// (the CR ends it; the exchange keeps the text before it).
inline constexpr std::string_view kGreeting = "VORTAN\r";
inline constexpr std::string_view kAcknowledgement = "ACK\r";

// The frame being sent: a record while the file goes out, the end marker at the end.
extern std::array<std::uint8_t, kRecordBufferSize> recordBuffer;

// The notice that ended the last failed attempt (TerminalNotReady or RecordRejected), so that an
// unattended run can tell its caller why it failed.
extern NoticeKind attemptFailure;

// The records that the terminal acknowledged in the last attempt, and their data bytes.
extern std::int64_t recordsAcknowledged;
extern std::int64_t bytesAcknowledged;

// One transfer attempt: 1 when the end marker was acknowledged, 0 after a failure, which has
// been shown as a notice.
int RunDownload();
// The attempt after a greeting that the terminal acknowledged: the file from its first record
// to the end marker, with the progress display around it and the notice of a success. 1 when
// the end marker was acknowledged, 0 after a failure, which has been shown.
int SendGreetedFile();
int Greet();
int TransmitLookupFile();
int SendRecord(int length);

// The two checksum bytes of a record whose data bytes add up to `sum`, high byte first. A byte
// that would be CR goes out as 0x0E, so the CR that ends the record is its only CR.
std::array<std::uint8_t, 2> RecordChecksum(std::uint32_t sum);

}  // namespace zarnek::link
