// The progress bar's line on stderr, shared by the bar and the notices: a notice must start on
// a line of its own.
#pragma once

namespace zarnek::ui {

// True while the bar has been drawn and its line has no line end yet.
extern bool progressLineOpen;

// Ends the bar's line if it is open; the bar, drawn again, starts a new line.
void EndProgressLine();

}  // namespace zarnek::ui
