#pragma once

#include <optional>
#include <string>

#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// The capabilities of the terminal type `term` (the TERM variable, may be null), read from its
// terminfo entry with the terminfo library (setupterm, tigetstr, tigetnum, tigetflag, tiparm,
// and del_curterm to let the entry go; never the curses screen layer). `fd` is the terminal the
// output goes to: its speed decides the padding. A type without an entry (or without a
// terminfo database) gets the built-in xterm set. Fails, with one line that names the type,
// for an unset or empty TERM and for a terminal that cannot place the cursor (dumb, unknown, a
// hardcopy terminal, an entry without cup).
struct CapabilitiesRead {
  std::optional<TerminalCapabilities> capabilities;
  std::string error;
};
CapabilitiesRead read_capabilities(const char* term, int fd);

// tiparm's expansion of `raw` with two numbers, padded, added to `out`; false, and nothing added,
// when tiparm fails. `raw` must take numbers only (ParameterString checks that).
bool expand_with_tiparm(std::string& out, const std::string& raw, int first, int second,
                        const Padding& padding);

// An xterm as the renderer drove every terminal before it read terminfo: 16 colours, erasing
// with the pen's background, all the moves, erases, slides and scrolls of ECMA-48.
TerminalCapabilities builtin_xterm_capabilities();

}  // namespace cvrisk
