// Where the transfer reports how much of the lookup file it has sent: through the display that
// the layer above hands down (run_display.h), the progress window (Windows), the terminal's
// progress bar (POSIX), or the tests' fake.
#pragma once

#include <cstdint>

namespace zarnek::link {

// Each returns at once, waits for nobody and touches neither the port nor the lookup file.
void OpenProgress();
// `percent` is the share of the file read so far; above 100 shows as 100.
void SetProgress(std::int32_t percent);
void CloseProgress();

}  // namespace zarnek::link
