#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/signals_posix.h"

namespace cvrisk {

// How long a write may wait for a device that takes nothing.
enum class Patience {
  Unbounded,  // the run goes on: a slow or stopped terminal is waited for
  Short,      // the run ends: what the device does not take within kShortPatience is dropped
};
inline constexpr std::chrono::milliseconds kShortPatience{100};

enum class Sent {
  All,
  Cut,     // the rest was dropped: the run is ending and the device took nothing meanwhile
  Failed,  // the device went away or failed
};

// Writes all of `bytes` to the terminal or pipe `fd`, retrying short and interrupted writes.
// Where the file is non-blocking it waits for room using no processor time, woken by signals
// too: an end request (SIGTERM, SIGHUP) cuts the rest at once, and a break request makes the
// patience short, as the run then ends. Short patience counts from the last byte the device
// took, so a slow line that keeps taking bytes gets all of them. `*taken`, when given, is set
// to how many of the bytes went out.
Sent send_all(int fd, std::string_view bytes, PosixSignals& signals, Patience patience,
              std::size_t* taken = nullptr);

}  // namespace cvrisk
