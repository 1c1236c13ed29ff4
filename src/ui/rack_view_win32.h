// What the rack's window on Windows offers beyond the portable face.
#pragma once

namespace zarnek::ui {

// Called from the window when the session ends (log-off, shutdown): the rack is to stop, as a
// console's log-off stops it. None by default.
inline void (*rackSessionEnds)() = nullptr;

}  // namespace zarnek::ui
