// Greeting, records and end marker: one stop-and-wait transfer attempt over the link.
#include "link/transfer.h"

#include <algorithm>
#include <string_view>

#include "link/exchange.h"
#include "link/lookup_check.h"
#include "link/lookup_file.h"
#include "link/notice.h"
#include "link/progress_sink.h"
#include "link/serial_link.h"
#include "settings/settings.h"
#include "sys/clocks.h"

namespace zarnek::link {

std::array<std::uint8_t, kRecordBufferSize> recordBuffer{};
NoticeKind attemptFailure = NoticeKind::RecordRejected;
std::int64_t recordsAcknowledged = 0;
std::int64_t bytesAcknowledged = 0;

namespace {

constexpr std::string_view kEndMarker = "OVER\r";
constexpr std::uint8_t kCRSubstitute = 0x0E;
constexpr std::uint32_t kChangeLookIntervalMs = 1000;

const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Ends the attempt for a reason that no try can mend; the next attempt reads from the start.
int AbandonAttempt() {
    attemptFailure = NoticeKind::RecordRejected;
    ShowNotice(NoticeKind::RecordRejected);
    RewindLookupFile();
    return 0;
}

// Frames the `n` data bytes already in the record buffer and sends them; on refusal the file
// goes back to its start.
int SendLine(std::size_t n, std::uint32_t sum) {
    const auto checksum = RecordChecksum(sum);
    recordBuffer[n] = checksum[0];
    recordBuffer[n + 1] = checksum[1];
    recordBuffer[n + 2] = kCR;
    if (SendRecord(static_cast<int>(n + 3)) == 0) {
        RewindLookupFile();
        return 0;
    }
    ++recordsAcknowledged;
    bytesAcknowledged += static_cast<std::int64_t>(n);
    return 1;
}

}  // namespace

std::array<std::uint8_t, 2> RecordChecksum(std::uint32_t sum) {
    auto substitute = [](std::uint8_t b) { return b == kCR ? kCRSubstitute : b; };
    return {substitute(static_cast<std::uint8_t>((sum / 256) % 256)),
            substitute(static_cast<std::uint8_t>(sum % 256))};
}

int RunDownload() {
    recordsAcknowledged = 0;
    bytesAcknowledged = 0;
    SetLinkTimeouts(kTransferTimeouts);
    if (Greet() == 0) return 0;
    return SendGreetedFile();
}

int SendGreetedFile() {
    OpenProgress();
    const int result = TransmitLookupFile();
    CloseProgress();
    if (result == 1 && settings::settingsRecord.notifySuccess == 1) {
        ShowNotice(NoticeKind::Completed);
    }
    return result;
}

int Greet() {
    for (int attempt = 0; attempt < kGreetingTries && !DeviceGone(); ++attempt) {
        Exchange(Bytes(kGreeting), kGreeting.size());
        if (ReplyIsAcknowledgement()) return 1;
    }
    attemptFailure = NoticeKind::TerminalNotReady;
    ShowNotice(NoticeKind::TerminalNotReady);
    return 0;
}

int SendRecord(int length) {
    // A device that is gone ends the tries at once: they could only time out one by one.
    for (int attempt = 0; attempt < kRecordTries && !DeviceGone(); ++attempt) {
        Exchange(recordBuffer.data(), static_cast<std::size_t>(length));
        if (ReplyIsAcknowledgement()) return 1;
    }
    attemptFailure = NoticeKind::RecordRejected;
    ShowNotice(NoticeKind::RecordRejected);
    return 0;
}

int TransmitLookupFile() {
    // The size as the open found it, taken in 64 bits: a file of 2 GiB or more is no empty file.
    // A size that cannot be taken at all would otherwise pass for one.
    const std::int64_t size = LookupFileSize();
    if (size < 0) return AbandonAttempt();

    std::uint32_t lastLook = sys::TickCount();
    std::int64_t total = 0;
    std::size_t n = 0;
    std::uint32_t sum = 0;
    std::uint64_t contentSum = kContentSumStart;
    LineScanner scanner;
    std::array<std::uint8_t, kLookupBlockSize> block{};
    while (total < size) {
        // Never past the size taken at the open: bytes written since are no part of this
        // attempt, and a line cut at that point would reach the terminal as a whole record.
        const std::size_t k = ReadLookupBlock(
            block.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                              static_cast<std::int64_t>(block.size()), size - total)));
        // The file ended before its size said (shortened meanwhile, or a read error): what was
        // sent is not the whole file.
        if (k == 0) return AbandonAttempt();
        // Written to meanwhile (nothing keeps out a writer that takes no lock): the block may
        // hold new bytes behind old ones, and the rest of the attempt is wasted on a file that
        // is no longer there. Looked at once a second at most: under Wine the look costs about
        // a millisecond, as much as the wire time of a short record.
        if (sys::ElapsedSince(lastLook) >= kChangeLookIntervalMs) {
            if (LookupFileChanged()) return AbandonAttempt();
            lastLook = sys::TickCount();
        }
        total += static_cast<std::int64_t>(k);
        contentSum = AddToContentSum(contentSum, block.data(), k);
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint8_t byte = block[i];
            switch (scanner.Take(byte)) {
                case LineByte::End:
                    if (SendLine(n, sum) == 0) return 0;
                    n = 0;
                    sum = 0;
                    break;
                case LineByte::Data:
                    // A longer line fits no record, and cut it would reach the terminal as
                    // another line; nothing of it has gone out yet.
                    if (n == kMaxRecordData) return AbandonAttempt();
                    recordBuffer[n++] = byte;
                    sum += byte;
                    break;
                case LineByte::Dropped:
                    break;
            }
        }
        // total never passes size, so the share fits easily.
        SetProgress(static_cast<std::int32_t>(total * 100 / size));
    }
    if (n > 0 && SendLine(n, sum) == 0) return 0;
    SetProgress(100);
    // The last look, before the terminal takes what it has as the whole file: a change at any
    // time since the open fails the attempt, and the next one sends the new file. A writer
    // through a shared memory mapping moves neither the size nor the times: the bytes sent must
    // also be the bytes that the check before the port was opened read.
    if (LookupFileChanged()) return AbandonAttempt();
    if (lookupCheck && (lookupCheck->size != total || lookupCheck->checksum != contentSum)) {
        return AbandonAttempt();
    }
    std::copy(kEndMarker.begin(), kEndMarker.end(), recordBuffer.begin());
    return SendRecord(static_cast<int>(kEndMarker.size()));
}

}  // namespace zarnek::link
