#include "platform/terminal_posix.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/signals_posix.h"

namespace cvrisk {
namespace {

#ifdef _POSIX_VDISABLE
constexpr cc_t kDisabled = _POSIX_VDISABLE;
#else
constexpr cc_t kDisabled = 0;
#endif
// Ctrl+\, the break key, whatever stty says.
constexpr cc_t kQuitKey = 0x1c;

// What the run sends at the start, and what undoes it.
constexpr std::string_view kAutowrapOff = "\x1b[?7l";       // DECAWM reset
constexpr std::string_view kAutowrapOn = "\x1b[?7h";        // DECAWM set
constexpr std::string_view kCursorOff = "\x1b[?25l";        // DECTCEM reset
constexpr std::string_view kCursorOn = "\x1b[?25h";         // DECTCEM set
constexpr std::string_view kDefaultAttributes = "\x1b[0m";  // SGR 0

// The undo record of every change made to the terminal. Plain static storage, appended to
// before each change, so that a fatal-signal handler can replay it with write and tcsetattr
// alone.
struct UndoStep {
  int fd = -1;
  bool is_modes = false;
  termios modes{};
  std::string_view bytes;
};
constexpr int kMaxUndoSteps = 8;
UndoStep undo_steps[kMaxUndoSteps];
std::atomic<int> undo_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

UndoStep modes_undo(int fd, const termios& modes) {
  UndoStep step;
  step.fd = fd;
  step.is_modes = true;
  step.modes = modes;
  return step;
}

UndoStep bytes_undo(int fd, std::string_view bytes) {
  UndoStep step;
  step.fd = fd;
  step.bytes = bytes;
  return step;
}

void record_undo(const UndoStep& step) {
  const int n = undo_count.load();
  if (n >= kMaxUndoSteps) std::abort();  // a programming error; the handler restores the rest
  undo_steps[n] = step;
  undo_count.store(n + 1);
}

// Async-signal-safe: write, poll, errno and an atomic flag only.
void write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      // Only a write that blocks is interrupted; a run asked to end must not hang on it.
      if (posix_signals::end_requested()) return;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone else made the shared file description non-blocking; wait a little for room.
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

// Undoes every recorded change, newest first, once. Async-signal-safe.
void undo_all() {
  for (int i = undo_count.exchange(0) - 1; i >= 0; --i) {
    const UndoStep& step = undo_steps[i];
    if (step.is_modes) {
      tcsetattr(step.fd, TCSANOW, &step.modes);
    } else {
      write_fully(step.fd, step.bytes.data(), step.bytes.size());
    }
  }
}

void undo_at_exit() { undo_all(); }

// Leaves out a recorded write whose effect the terminal already shows.
void skip_undo_bytes(std::string_view bytes) {
  for (int i = 0; i < undo_count.load(); ++i) {
    if (!undo_steps[i].is_modes && undo_steps[i].bytes == bytes) undo_steps[i].bytes = {};
  }
}

// Fatal signals: put the terminal back, then die of the same signal with its default action.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction saved_fatal_actions[kFatalCount];
// A stack of its own so that a stack overflow still reaches the handler.
alignas(16) char fatal_stack[64 * 1024];
stack_t saved_stack;
bool open_terminal_exists = false;

void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  undo_all();
  errno = saved_errno;
  // SA_RESETHAND has put back the default action; the raised signal is delivered when the
  // handler returns, at the latest.
  raise(signal_number);
}

void install_fatal_handlers() {
  stack_t stack{};
  stack.ss_sp = fatal_stack;
  stack.ss_size = sizeof fatal_stack;
  sigaltstack(&stack, &saved_stack);
  for (int i = 0; i < kFatalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigaction(kFatalSignals[i], &action, &saved_fatal_actions[i]);
  }
}

void uninstall_fatal_handlers() {
  for (int i = 0; i < kFatalCount; ++i) {
    sigaction(kFatalSignals[i], &saved_fatal_actions[i], nullptr);
  }
  sigaltstack(&saved_stack, nullptr);
}

termios raw_modes(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
#ifdef IUCLC
  raw.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
  // Signals stay on for the quit key only; the terminal must never throw away input or
  // output on its own.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VINTR] = kDisabled;
  raw.c_cc[VSUSP] = kDisabled;
#ifdef VDSUSP
  raw.c_cc[VDSUSP] = kDisabled;
#endif
  raw.c_cc[VQUIT] = kQuitKey;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

TerminalSize window_size(int in_fd, int out_fd, TerminalSize fallback) {
  for (int fd : {out_fd, in_fd}) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      return {ws.ws_row, ws.ws_col};
    }
  }
  return fallback;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<PosixTerminal> PosixTerminal::open(int in_fd, int out_fd, std::string* error) {
  termios original{};
  if (!isatty(in_fd) || !isatty(out_fd) || tcgetattr(in_fd, &original) != 0) {
    *error = "standard input and output must be a terminal";
    return nullptr;
  }
  if (open_terminal_exists) {
    *error = "the terminal is already taken over";
    return nullptr;
  }
  if (!posix_signals::install()) {
    *error = std::string("cannot set up the signal handlers: ") + std::strerror(errno);
    return nullptr;
  }
  open_terminal_exists = true;
  static const bool at_exit_registered = std::atexit(undo_at_exit) == 0;
  (void)at_exit_registered;
  install_fatal_handlers();

  const TerminalSize size = window_size(in_fd, out_fd, TerminalSize{});
  std::unique_ptr<PosixTerminal> terminal(new PosixTerminal(in_fd, out_fd, size));

  record_undo(modes_undo(in_fd, original));
  const termios raw = raw_modes(original);
  if (tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    *error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
    return nullptr;  // the destructor puts back what was changed
  }
  // Output processing belongs to the output's terminal, when that is another one.
  termios out_modes{};
  if (tcgetattr(out_fd, &out_modes) == 0 && (out_modes.c_oflag & OPOST)) {
    record_undo(modes_undo(out_fd, out_modes));
    out_modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(out_fd, TCSANOW, &out_modes);
  }
  // Frames set attributes at will; the end of the run leaves the terminal's defaults.
  record_undo(bytes_undo(out_fd, kDefaultAttributes));
  // Writing the last cell of the last row must not scroll.
  record_undo(bytes_undo(out_fd, kAutowrapOn));
  // The cursor is hidden from the start; the end shows it again in the terminal's own shape.
  record_undo(bytes_undo(out_fd, kCursorOn));
  terminal->send(std::string(kAutowrapOff) + std::string(kCursorOff));
  terminal->shown_.cursor_visible = 0;
  return terminal;
}

PosixTerminal::PosixTerminal(int in_fd, int out_fd, TerminalSize size)
    : in_fd_(in_fd), out_fd_(out_fd), size_(size) {}

PosixTerminal::~PosixTerminal() {
  // The last frame may have shown the cursor already, if all of it went out.
  if (shown_.cursor_visible == 1 && !output_dead_) skip_undo_bytes(kCursorOn);
  undo_all();
  uninstall_fatal_handlers();
  posix_signals::uninstall();
  open_terminal_exists = false;
}

void PosixTerminal::present(const Screen& screen) {
  last_frame_ = screen;
  if (output_dead_) return;
  send(render(shown_, screen, size_));
}

TerminalPort::Wake PosixTerminal::wait(bool wake_on_break) {
  for (;;) {
    if (posix_signals::take_resize()) handle_resize();
    if (posix_signals::end_requested() || input_ended_ || output_dead_) return Wake::kEnded;
    if (wake_on_break && posix_signals::break_requested()) return Wake::kBreakRequested;
    if (!type_ahead_.empty()) return Wake::kKeyWaiting;

    int timeout_ms = -1;
    if (decoder_.pending()) {
      timeout_ms = static_cast<int>(
          std::clamp(decoder_deadline_ms_ - now_ms(), 0LL, static_cast<long long>(kEscTimeoutMs)));
    }
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {posix_signals::wake_fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) input_ended_ = true;
      continue;
    }
    if (ready == 0) {
      std::vector<Key> keys;
      decoder_.timeout(keys);
      type_ahead_.insert(type_ahead_.end(), keys.begin(), keys.end());
      continue;
    }
    if (fds[1].revents != 0) posix_signals::drain();
    if (fds[0].revents & POLLIN) {
      read_input();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      input_ended_ = true;
    }
  }
}

void PosixTerminal::read_input() {
  unsigned char buffer[256];
  const ssize_t n = read(in_fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    input_ended_ = true;  // hang-up or a read error: the keyboard is gone
    return;
  }
  std::vector<Key> keys;
  for (ssize_t i = 0; i < n; ++i) decoder_.feed(buffer[i], keys);
  type_ahead_.insert(type_ahead_.end(), keys.begin(), keys.end());
  if (decoder_.pending()) decoder_deadline_ms_ = now_ms() + kEscTimeoutMs;
}

void PosixTerminal::handle_resize() {
  size_ = window_size(in_fd_, out_fd_, size_);
  request_redraw(shown_);
  if (last_frame_) present(*last_frame_);
}

Key PosixTerminal::take_key() {
  if (type_ahead_.empty()) return Key{};
  const Key key = type_ahead_.front();
  type_ahead_.pop_front();
  return key;
}

bool PosixTerminal::break_pending() { return posix_signals::break_requested(); }

void PosixTerminal::clear_break() { posix_signals::clear_break(); }

void PosixTerminal::discard_type_ahead() {
  type_ahead_.clear();
  decoder_ = KeyDecoder();
  tcflush(in_fd_, TCIFLUSH);
}

void PosixTerminal::send(std::string_view bytes) {
  while (!bytes.empty() && !output_dead_) {
    const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // A terminal that takes nothing must not keep a run that is asked to end.
      if (posix_signals::end_requested()) output_dead_ = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {posix_signals::wake_fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) output_dead_ = true;
      if (fds[1].revents != 0) posix_signals::drain();
      if (posix_signals::end_requested()) output_dead_ = true;
    } else {
      output_dead_ = true;
    }
  }
}

}  // namespace cvrisk
