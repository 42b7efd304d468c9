#include "platform/signals_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace cvrisk::posix_signals {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<bool> break_flag{false};
std::atomic<bool> end_flag{false};
std::atomic<bool> resize_flag{false};
int pipe_fds[2] = {-1, -1};

constexpr int kHandled[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE};
struct sigaction saved[sizeof kHandled / sizeof kHandled[0]];
bool installed = false;

void wake() {
  const int saved_errno = errno;
  const char byte = 0;
  // A full pipe already wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

void on_signal(int signal_number) {
  switch (signal_number) {
    case SIGQUIT:
    case SIGINT:
      break_flag.store(true);
      break;
    case SIGTERM:
    case SIGHUP:
      end_flag.store(true);
      break;
    case SIGWINCH:
      resize_flag.store(true);
      break;
    default:
      break;
  }
  wake();
}

bool make_pipe() {
  if (pipe(pipe_fds) != 0) return false;
  for (int fd : pipe_fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace

bool install() {
  if (installed) return true;
  if (pipe_fds[0] < 0 && !make_pipe()) return false;
  for (std::size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = kHandled[i] == SIGPIPE ? SIG_IGN : on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write must return
    sigaction(kHandled[i], &action, &saved[i]);
  }
  installed = true;
  return true;
}

void uninstall() {
  if (!installed) return;
  for (std::size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i) {
    sigaction(kHandled[i], &saved[i], nullptr);
  }
  installed = false;
}

bool break_requested() { return break_flag.load(); }
void clear_break() { break_flag.store(false); }
bool end_requested() { return end_flag.load(); }
bool take_resize() { return resize_flag.exchange(false); }

int wake_fd() { return pipe_fds[0]; }

void drain() {
  char buffer[64];
  while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace cvrisk::posix_signals
