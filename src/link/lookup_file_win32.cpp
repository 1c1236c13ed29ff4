// The lookup file on Win32: a disk file opened for reading, shared with other readers only, and
// watched for changes behind the program's back.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/lookup_file.h"
#include "sys/error_text.h"

namespace zarnek::link {

namespace {

HANDLE lookupHandle = INVALID_HANDLE_VALUE;
// Where the next read starts: each read names its offset, so that the ports' runs of one
// command, which share its open file, never move each other's file pointer.
std::uint64_t lookupOffset = 0;
// The name as opened (empty for the held file of a port's run, which has none to follow), to see
// later whether it still leads to the open file.
std::array<char, MAX_PATH> lookupName{};
// The file's bytes from `aheadOffset` on, as one read took them. Under Wine every ReadFile that
// names its offset is a round trip to the wineserver besides the read itself (the completion
// that a read with an OVERLAPPED posts): at 128 bytes a read, one more request for every three
// records, on top of an exchange's three. The file is read in pages instead, as the check reads
// it, and the transfer takes its blocks from the page. What a block holds is what the file held
// when its page was read; a change made since is for LookupFileChanged to find, as one made
// after a block was read always was.
std::array<std::uint8_t, 32 * kLookupBlockSize> ahead{};
std::uint64_t aheadOffset = 0;
std::size_t aheadCount = 0;
// What the file was when it was opened.
BY_HANDLE_FILE_INFORMATION marked{};
bool markedValid = false;
std::string openError;

std::uint64_t Joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Keeps `file`, just opened, as the lookup file (`name`: what it was opened by, or none for a
// held file, whose name is never looked at).
bool TakeOpenFile(HANDLE file, std::string_view name) {
    // NUL, CON, AUX, COM1 and pipes open like files, but reads of them give nothing or wait:
    // only a disk file is a lookup file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        openError = "not a disk file";
        return false;
    }
    openError.clear();
    std::memcpy(lookupName.data(), name.data(), name.size());
    lookupName[name.size()] = '\0';
    lookupHandle = file;
    lookupOffset = 0;
    aheadCount = 0;
    // Marked now, not when the records start: a change between the open and the first record
    // is a change too. Should the state not be told, the size reads -1 and no attempt goes on.
    markedValid = GetFileInformationByHandle(file, &marked) != 0;
    return true;
}

}  // namespace

bool OpenLookupFile(const char* fileName) {
    CloseLookupFile();
    const std::size_t length = std::strlen(fileName);
    if (length >= lookupName.size()) {
        openError = sys::ErrorText(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // FILE_SHARE_READ: every other instance may read the same price list for its own port at the
    // same time, and no program may open it for writing while it is open here.
    const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        openError = sys::ErrorText(GetLastError());
        return false;
    }
    return TakeOpenFile(file, std::string_view(fileName, length));
}

bool OpenHeldLookupFile(std::uint64_t handle) {
    CloseLookupFile();
    // A copy of its own, which CloseLookupFile closes: the inherited one stays for a retry.
    const HANDLE self = GetCurrentProcess();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(self, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), self,
                         &file, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        openError = sys::ErrorText(GetLastError());
        return false;
    }
    return TakeOpenFile(file, {});
}

bool HoldLookupFileForRuns(std::uint64_t& handle) {
    if (lookupHandle == INVALID_HANDLE_VALUE ||
        !SetHandleInformation(lookupHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return false;
    }
    handle = reinterpret_cast<std::uintptr_t>(lookupHandle);
    return true;
}

const std::string& LastLookupOpenError() { return openError; }

std::int64_t LookupFileSize() {
    if (lookupHandle == INVALID_HANDLE_VALUE || !markedValid) return -1;
    return static_cast<std::int64_t>(Joined(marked.nFileSizeHigh, marked.nFileSizeLow));
}

std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max) {
    if (lookupHandle == INVALID_HANDLE_VALUE) return 0;
    if (lookupOffset < aheadOffset || lookupOffset >= aheadOffset + aheadCount) {
        DWORD got = 0;
        // On a handle opened without FILE_FLAG_OVERLAPPED the read still completes before it
        // returns; at the end of the file it fails with ERROR_HANDLE_EOF, and 0 bytes read.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(lookupOffset);
        at.OffsetHigh = static_cast<DWORD>(lookupOffset >> 32);
        aheadCount = 0;
        if (!ReadFile(lookupHandle, ahead.data(), static_cast<DWORD>(ahead.size()), &got, &at)) {
            return 0;
        }
        aheadOffset = lookupOffset;
        aheadCount = got;
    }
    const std::size_t at = static_cast<std::size_t>(lookupOffset - aheadOffset);
    const std::size_t k = std::min(max, aheadCount - at);
    std::memcpy(block, ahead.data() + at, k);
    lookupOffset += k;
    return k;
}

bool LookupFileChanged() {
    // The size and the write time alone: GetFileInformationByHandle asks for the volume's serial
    // number too, which under Wine is a request to the mount manager's process, twice a look.
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (lookupHandle == INVALID_HANDLE_VALUE || !markedValid ||
        !GetFileInformationByHandleEx(lookupHandle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(lookupHandle, FileBasicInfo, &basic, sizeof basic)) {
        return true;
    }
    if (static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) !=
            Joined(marked.nFileSizeHigh, marked.nFileSizeLow) ||
        static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart) !=
            Joined(marked.ftLastWriteTime.dwHighDateTime, marked.ftLastWriteTime.dwLowDateTime)) {
        return true;
    }
    // The held file of a port's run is sent as its command checked it, whatever the name leads to
    // now.
    if (lookupName[0] == '\0') return false;
    // The name must still lead to this file. Opened without any access right, so that the
    // sharing of the open handle does not stand in the way; every share flag, so that this
    // open keeps out nobody.
    const HANDLE named =
        CreateFileA(lookupName.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION other{};
    const bool same = GetFileInformationByHandle(named, &other) && SameFile(other, marked);
    CloseHandle(named);
    return !same;
}

LookupFileMark MarkOfLookupFile() {
    LookupFileMark mark;
    if (lookupHandle == INVALID_HANDLE_VALUE || !markedValid) return mark;
    mark.values = {
        marked.dwVolumeSerialNumber, Joined(marked.nFileIndexHigh, marked.nFileIndexLow),
        Joined(marked.nFileSizeHigh, marked.nFileSizeLow),
        Joined(marked.ftLastWriteTime.dwHighDateTime, marked.ftLastWriteTime.dwLowDateTime),
        Joined(marked.ftCreationTime.dwHighDateTime, marked.ftCreationTime.dwLowDateTime)};
    mark.valid = true;
    return mark;
}

// Whether a writer holds the file is told only by opening it with the sharing of a real open:
// there is no cheaper look than OpenLookupFile itself, which the caller falls back on.
bool LookupFileStillMarked(const char*, const LookupFileMark&) { return false; }
bool NameLeadsToMarkedFile(const char*, const LookupFileMark&) { return true; }

// The next attempt reads the file again from its start.
void RewindLookupFile() {
    lookupOffset = 0;
    aheadCount = 0;
}

void CloseLookupFile() {
    markedValid = false;
    aheadCount = 0;
    if (lookupHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(lookupHandle);
    lookupHandle = INVALID_HANDLE_VALUE;
}

}  // namespace zarnek::link
