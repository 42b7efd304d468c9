#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors_posix.h"
#include "platform/fatal_error.h"
#include "platform/signals_posix.h"

namespace cvrisk {

void fatal_error(const char* call) {
  const int error = errno;
  posix_signals::restore_terminal_at_end();
  // strerrordesc_np (glibc), unlike strerror, is async-signal-safe.
  const char* reason = strerrordesc_np(error);
  // A standard error that fails leaves nothing more to say.
  write_all(STDERR_FILENO, "cvrisk: ");
  write_all(STDERR_FILENO, call);
  write_all(STDERR_FILENO, " failed: ");
  write_all(STDERR_FILENO, reason != nullptr ? reason : "unknown error");
  write_all(STDERR_FILENO, "\n");
  _exit(1);
}

}  // namespace cvrisk
