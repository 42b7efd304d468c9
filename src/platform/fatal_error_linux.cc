#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/fatal_error.h"
#include "platform/signals_posix.h"

namespace cvrisk {
namespace {

void write_all(int fd, const char* text) {
  std::size_t size = strlen(text);
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more can be said
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void fatal_error(const char* call) {
  const int error = errno;
  posix_signals::restore_terminal_at_end();
  // strerrordesc_np (glibc), unlike strerror, is async-signal-safe.
  const char* reason = strerrordesc_np(error);
  write_all(STDERR_FILENO, "cvrisk: ");
  write_all(STDERR_FILENO, call);
  write_all(STDERR_FILENO, " failed: ");
  write_all(STDERR_FILENO, reason != nullptr ? reason : "unknown error");
  write_all(STDERR_FILENO, "\n");
  _exit(1);
}

}  // namespace cvrisk
