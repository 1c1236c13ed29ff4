// Where the transfer reports how much of the lookup file it has sent. Implemented by the progress
// window (Windows), the terminal's progress bar (POSIX), and the tests.
#pragma once

#include <cstdint>

namespace zarnek::link {

// Each returns at once, waits for nobody and touches neither the port nor the lookup file.
void OpenProgress();
// `percent` is the share of the file read so far; above 100 shows as 100.
void SetProgress(std::int32_t percent);
void CloseProgress();

}  // namespace zarnek::link
