// The progress reports on Windows. The progress window comes with the dialog templates; until
// then a transfer runs without a visible display, which the transfer does not depend on.
#include "link/progress_sink.h"

namespace zarnek::link {

void OpenProgress() {}
void SetProgress(std::int32_t) {}
void CloseProgress() {}

}  // namespace zarnek::link
