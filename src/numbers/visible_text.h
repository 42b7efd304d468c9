#pragma once

#include <string>
#include <string_view>

namespace cvrisk {

// `text` from outside (an argument, a path, a command's message) made safe to show on a
// terminal: control characters, C1 controls and bytes that are not UTF-8 are written as \xNN
// (a backslash as \\), so that nothing in it can act on the terminal. Printable ASCII and
// other UTF-8 characters stay as they are.
std::string visible_text(std::string_view text);

}  // namespace cvrisk
