// The run state that the settings dialog clears, on every platform.
#include "ui/run_state.h"

#include "link/lookup_file.h"
#include "link/serial_link.h"
#include "link/transfer.h"
#include "ui/progress.h"

namespace zarnek::ui {

void ResetRunState() {
    // The earlier pass has closed its file and its port already, so both calls find nothing to
    // close; they are how a handle becomes none here without leaking one that was still open.
    link::CloseLookupFile();
    link::CloseSerialLink();
    link::recordBuffer.fill(0);
    ForgetProgressDisplay();
}

}  // namespace zarnek::ui
