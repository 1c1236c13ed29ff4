// The open lookup file: one read-only handle, opened and closed by the main loop and read by the
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarnek::link {

inline constexpr std::size_t kLookupBlockSize = 128;

// Opens an existing file for reading, without sharing: nobody else may open it while it is open.
bool OpenLookupFile(const char* fileName);
// The size in bytes, or -1 when it cannot be taken.
std::int64_t LookupFileSize();
// Reads up to `max` bytes from the current position; 0 at the end of the file and on failure.
std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max);
void RewindLookupFile();
// Harmless when the file is not open.
void CloseLookupFile();

}  // namespace zarnek::link
