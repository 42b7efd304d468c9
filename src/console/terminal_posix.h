#pragma once

#include <memory>
#include <string>

#include "console/terminal_port.h"

namespace cvrisk {

// The real terminal: raw modes on the controlling terminal, our own escape-sequence renderer
// and key reader, and everything put back on every way out of the run.
class PosixTerminal : public TerminalPort {
 public:
  // Takes over the terminal on in_fd/out_fd. Returns null, with one line of explanation in
  // *error, when they are not a terminal; nothing is touched then.
  static std::unique_ptr<PosixTerminal> open(int in_fd, int out_fd, std::string* error);
  // Restores the terminal's modes, cursor, autowrap and scroll region.
  ~PosixTerminal() override = default;
};

}  // namespace cvrisk
