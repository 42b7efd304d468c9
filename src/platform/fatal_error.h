#pragma once

namespace cvrisk {

// The one way out when a platform call that cannot fail in a sane system fails: the terminal
// put back, one line on standard error naming `call` and the reason, exit status 1.
// Async-signal-safe, so handlers use it too.
[[noreturn]] void fatal_error(const char* call);

}  // namespace cvrisk
