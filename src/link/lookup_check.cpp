// The lookup file's check pass: the whole file read once, with the transfer's line rules.
#include "link/lookup_check.h"

#include <array>

#include "link/lookup_file.h"
#include "link/transfer.h"

namespace zarnek::link {

std::optional<LookupCheck> lookupCheck;

void ForgetLookupCheck() { lookupCheck.reset(); }

LookupCheck CheckOpenLookupFile() {
    ForgetLookupCheck();
    LookupCheck check;
    check.checksum = kContentSumStart;
    // The size as the open found it: the send reads no more than this.
    const std::int64_t size = LookupFileSize();
    check.fileSize = size;
    if (size < 0) {
        check.result = LookupCheckResult::Changed;
        return check;
    }
    RewindLookupFile();
    LineScanner scanner;
    std::int64_t n = 0;  // data bytes of the line being read
    // The check only scans, so it reads in pages, not in the transfer's blocks: a system call
    // per 4 KB instead of per 128 bytes, in every port's run of a rack as it starts.
    std::array<std::uint8_t, 4096> block{};
    auto tooLong = [&check, &n] {
        if (n <= static_cast<std::int64_t>(kMaxRecordData)) return false;
        check.result = LookupCheckResult::LineTooLong;
        check.longLine = check.records + 1;
        check.longLength = n;
        RewindLookupFile();
        return true;
    };
    // Read to the end of the file, not only to its size: bytes past the size mean that it is not
    // what the open found (or that its size says nothing, as for the files under /proc).
    for (;;) {
        const std::size_t k = ReadLookupBlock(block.data(), block.size());
        if (k == 0) break;
        check.size += static_cast<std::int64_t>(k);
        check.checksum = AddToContentSum(check.checksum, block.data(), k);
        for (std::size_t i = 0; i < k; ++i) {
            const LineByte kind = scanner.Take(block[i]);
            if (kind == LineByte::Data) {
                ++n;
            } else if (kind == LineByte::End) {
                // Counted to the line's end, so that the notice can name its whole length.
                if (tooLong()) return check;
                ++check.records;
                n = 0;
            }
        }
    }
    // The last line without a line end is a record too.
    if (tooLong()) return check;
    if (n > 0) ++check.records;
    RewindLookupFile();
    if (check.size != size || LookupFileChanged()) {
        check.result = LookupCheckResult::Changed;
        return check;
    }
    check.result = LookupCheckResult::Ok;
    lookupCheck = check;
    return check;
}

LookupCheck CheckLookupFile(const char* fileName) {
    ForgetLookupCheck();
    if (!OpenLookupFile(fileName)) return LookupCheck{};
    const LookupCheck check = CheckOpenLookupFile();
    CloseLookupFile();
    ForgetLookupCheck();
    return check;
}

}  // namespace zarnek::link
