#pragma once

#include <string>

#include "console/screen.h"

namespace cvrisk {

// The text that brings a reader of plain lines, who has seen `seen`, to `now`: the rows that
// changed, top to bottom, each without its trailing blanks and ended by '\n'. A run of blank
// rows becomes one empty line where text follows it, and nothing at the end. A screen cleared
// since `seen` counts as changed in every row and starts with one empty line; rows that only
// moved up with a scroll count as unchanged. With `line_input` the cursor's row comes last,
// changed or not, up to the cursor and with no line end, so that the typing follows it.
// Only characters count; attributes and the border do not show in plain lines.
std::string plain_lines(const Screen& seen, const Screen& now, bool line_input);

}  // namespace cvrisk
