#pragma once

#include <string>

#include "console/screen.h"
#include "terminal/renderer.h"
#include "terminal/screen_output.h"

namespace cvrisk {

// Draws the text area of `wanted` on a window that holds it (at least 80x24) into `out`, which
// is cleared first, and brings `shown` to what the terminal then shows. The frame is the least
// of a few plans, each weighed by running it into pending bytes, of which the winner's go out:
// a diff of the rows; the display erased, or erased from some row down, and then drawn; the
// terminal's own scroll of rows 1-24 where the model scrolled, then a diff.
void draw_frame(const TerminalSetup& setup, TerminalState& shown, const Screen& wanted,
                TerminalSize size, std::string& out);

}  // namespace cvrisk
