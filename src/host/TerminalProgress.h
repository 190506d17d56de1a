// A one-line progress display on standard error while the scanner walks, shown only when
// standard error is a terminal and only once a walk has taken a while.
#pragma once

namespace host {

// Installs the display when standard error is a terminal; otherwise does nothing.
void startTerminalProgress();
// Removes the display (the line is already cleared when each walk ends).
void stopTerminalProgress();

} // namespace host
