#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvrisk {

// `text` from outside (an argument, a path, a command's message) made safe to show on a
// terminal: control characters, C1 controls and bytes that are not UTF-8 are written as \xNN
// (a backslash as \\), so that nothing in it can act on the terminal. Printable ASCII and
// other UTF-8 characters stay as they are.
std::string visible_text(std::string_view text);

// What cvrisk writes on standard error fits the 80 columns of the smallest window it runs in.
inline constexpr std::size_t kMessageWidth = 80;
// How a line that had to be broken goes on.
inline constexpr std::string_view kMessageContinuation = "cvrisk:   ";

// `text`, lines each ending in a line end, with every line longer than `width` columns broken at
// its last blank within them, or at the width where there is none (a long path), each later piece
// beginning with kMessageContinuation. A UTF-8 character counts one column.
std::string fitted_lines(std::string_view text, std::size_t width = kMessageWidth);

}  // namespace cvrisk
