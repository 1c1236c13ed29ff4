// The fake seams of the application, over the virtual world of fakes.h.
#pragma once

#include "app/single/main_loop.h"
#include "tests/support/fakes.h"

namespace zarnek::fake {

// The settings dialog (answers from world.dialogResults, Close when they run out), the progress
// display's preparation and the progress display, all logged, as the main loop reaches them.
extern const app::PassUi passUi;

}  // namespace zarnek::fake
