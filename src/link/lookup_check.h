// The lookup file read once before any port is opened: every line must fit a record, and the
// bytes read are summed up so that the send can tell whether it sent the file that was checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/exchange.h"

namespace zarnek::link {

inline constexpr std::uint8_t kLF = 0x0A;

// What one byte of the lookup file is to the transfer.
enum class LineByte { Data, End, Dropped };

// The line rules of the lookup file, byte by byte, shared by the check and the send: a CR ends a
// line, and so does an LF that does not follow a CR, so that CR LF, CR alone and LF alone each
// end one line; the LF of a CR LF pair is dropped. Every other byte is data. The state carries
// across blocks: a CR at the end of one block and the LF at the start of the next are one pair.
class LineScanner {
  public:
    LineByte Take(std::uint8_t byte) {
        const bool afterCR = afterCR_;
        afterCR_ = byte == kCR;
        if (byte == kCR) return LineByte::End;
        if (byte == kLF) return afterCR ? LineByte::Dropped : LineByte::End;
        return LineByte::Data;
    }

  private:
    bool afterCR_ = false;
};

// A 64-bit sum of a byte stream (FNV-1a): not for security, only to tell two reads of one file
// apart when a writer leaves the size and the times as they were (a shared memory mapping).
inline constexpr std::uint64_t kContentSumStart = 0xcbf29ce484222325ULL;
inline std::uint64_t AddToContentSum(std::uint64_t sum, const std::uint8_t* bytes,
                                     std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        sum = (sum ^ bytes[i]) * 0x100000001b3ULL;
    }
    return sum;
}

enum class LookupCheckResult {
    Ok,
    OpenFailed,   // the file does not open as a run opens it: FileOpenFailed
    LineTooLong,  // a line holds more data bytes than a record: RecordRejected
    // The read found fewer or more bytes than the size taken at the open (a file whose size
    // reads 0 but that holds bytes, as under /proc), or the file was written to or replaced while
    // it was read: RecordRejected, as a change during an attempt.
    Changed,
};

struct LookupCheck {
    LookupCheckResult result = LookupCheckResult::OpenFailed;
    std::int64_t size = 0;        // bytes read
    std::int64_t fileSize = -1;   // the size that the open found
    std::int64_t records = 0;     // lines that become records
    std::int64_t longLine = 0;    // 1-based number of the first line too long (LineTooLong)
    std::int64_t longLength = 0;  // its data bytes
    std::uint64_t checksum = 0;   // AddToContentSum of every byte read, for the send to compare
};

// Opens `fileName` as a run opens it (the OpenLookupFile rules), reads it whole with the
// transfer's line rules, and closes it again. No port is touched.
LookupCheck CheckLookupFile(const char* fileName);

// The same for the lookup file that is open now, read from its start; the file is left open and
// at its start. On Ok the check is also kept in `lookupCheck` for the send to compare with.
LookupCheck CheckOpenLookupFile();

// The check of the file that is open now, when one was made since it was opened: the send
// compares the bytes it read with it before the end marker. Whoever opens the lookup file
// clears it (ForgetLookupCheck) first.
extern std::optional<LookupCheck> lookupCheck;
void ForgetLookupCheck();

}  // namespace zarnek::link
