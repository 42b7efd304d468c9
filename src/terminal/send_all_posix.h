#pragma once

#include <string_view>

#include "platform/signals_posix.h"

namespace cvrisk {

// Writes all of `bytes` to the terminal or pipe `fd`, retrying short and interrupted writes and
// waiting for room where the file is non-blocking. False when it takes no more: it went away or
// failed, or the run was asked to end meanwhile, so that nothing hangs on a reader that stopped.
bool send_all(int fd, std::string_view bytes, PosixSignals& signals);

}  // namespace cvrisk
