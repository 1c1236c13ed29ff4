// What the link shows while it runs, as the layer above hands it down when the run starts: the
// application its notices and its progress window or bar, the tests their fakes. The link
// calls it through notice.h and progress_sink.h.
#pragma once

#include <cstdint>

#include "link/notice.h"

namespace zarnek::link {

struct RunDisplay {
    // Shows the notice and waits until the user closes it: the answer (see ShowNotice).
    int (*showNotice)(NoticeKind kind);
    // The progress display; each returns at once, waits for nobody and touches neither the
    // port nor the lookup file.
    void (*openProgress)();
    void (*setProgress)(std::int32_t percent);
    void (*closeProgress)();
};

// Holds `display` for the rest of the run (until the next call). Until the first call nothing
// is shown: every notice returns 1 and the retry question 0, as when no box could be shown.
void UseRunDisplay(const RunDisplay& display);

}  // namespace zarnek::link
