// The open lookup file: one read-only handle, opened and closed by the main loop and read by the
// transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarnek::link {

inline constexpr std::size_t kLookupBlockSize = 128;

// Opens an existing disk file for reading, and marks what the file is now (its size, times and
// identity), which LookupFileChanged compares with. Other readers may open it too (one price list
// goes to many ports at once); writers may not, where the platform lets the program say so.
// Anything that is no disk file (a directory, a FIFO, a device) is refused without waiting on it.
bool OpenLookupFile(const char* fileName);
// Opens the lookup file that a --ports command holds open for its ports' runs, as `handle`
// (the descriptor, or on Windows the handle's value, that this run inherited), for reading at
// an offset of its own: the runs share the command's open file, never a file position. The name
// is not looked at, neither now nor by LookupFileChanged: a file renamed over it after the
// command's check is no change for this run, while a write into the held file is. It may be
// opened again after CloseLookupFile (a retry), since that closes only this run's copy.
bool OpenHeldLookupFile(std::uint64_t handle);
// Makes the open lookup file one that the runs started from now on inherit, and returns what
// they are given for it (OpenHeldLookupFile's `handle`); false when it cannot be.
bool HoldLookupFileForRuns(std::uint64_t& handle);
// Why the last OpenLookupFile failed, in the system's words ("No such file or directory"), or
// "not a disk file" for a name that leads to something else; empty after one that succeeded.
const std::string& LastLookupOpenError();
// The size in bytes as the open found it, or -1 when it could not be taken.
std::int64_t LookupFileSize();
// Reads up to `max` bytes from this run's position, which it moves on; 0 at the end of the file and
// on failure.
std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max);
// True when the file is no longer what it was when it was opened: another size, another
// modification or status-change time, or another file (or none) behind its name. Also true when
// this cannot be told.
bool LookupFileChanged();
void RewindLookupFile();

// What the open found the file to be (its identity, size and times), to tell a later open of the
// same name whether it found the same file unchanged: a watch need not read again a file that
// it has read whole already. Not valid when the platform could not tell.
struct LookupFileMark {
    std::array<std::uint64_t, 5> values{};
    bool valid = false;
    bool operator==(const LookupFileMark&) const = default;
};
LookupFileMark MarkOfLookupFile();
// True when `fileName` leads now to the very file that `mark` was taken of, unchanged, and a
// reader may still open and lock it: what OpenLookupFile and MarkOfLookupFile would find, without
// keeping it open or marking it. False when not, and whenever this cannot be told cheaply; the
// caller then opens it. Harmless while the lookup file is open or not.
bool LookupFileStillMarked(const char* fileName, const LookupFileMark& mark);
// True when `path` leads to the file that `mark` was taken of (its identity only), as far as one
// look at the name tells; false for a name that leads nowhere. Only asked after
// LookupFileStillMarked has held, which never holds where the platform cannot tell.
bool NameLeadsToMarkedFile(const char* path, const LookupFileMark& mark);
// Harmless when the file is not open.
void CloseLookupFile();

}  // namespace zarnek::link
