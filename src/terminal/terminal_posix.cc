#include "terminal/terminal_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/descriptors_posix.h"
#include "platform/fatal_error.h"
#include "terminal/send_all_posix.h"
#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

#ifdef _POSIX_VDISABLE
constexpr cc_t kDisabled = _POSIX_VDISABLE;
#else
constexpr cc_t kDisabled = 0;
#endif
// Ctrl+\, the break key, whatever stty says.
constexpr cc_t kQuitKey = 0x1c;

// What the run sends at the start, and what undoes it: the terminal's own sequences, copied
// into static storage when it is taken over so that the signal handlers can send them.
class StoredBytes {
 public:
  // Whatever their length. Only a terminal being taken over stores, while nothing recorded
  // for the handlers points here yet.
  void store(std::string_view bytes) {
    if (bytes.size() > capacity_) {
      delete[] bytes_;
      bytes_ = new char[bytes.size()];
      capacity_ = bytes.size();
    }
    if (!bytes.empty()) std::memcpy(bytes_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  // Never freed at exit: a handler may still need it after static destructors ran.
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};
StoredBytes autowrap_off;        // rmam
StoredBytes autowrap_on;         // smam
StoredBytes cursor_off;          // civis
StoredBytes cursor_on;           // cnorm, or its part that undoes civis
StoredBytes default_attributes;  // sgr0

// The undo record of every change made to the terminal, with the change itself so that a
// continue can make it again. Plain static storage, appended to before each change, so that
// the signal handlers can replay it with write and tcsetattr alone.
struct UndoStep {
  int fd = -1;
  bool is_modes = false;
  termios modes{};      // what to put back
  termios run_modes{};  // what the run set
  std::string_view bytes;
  std::string_view run_bytes;  // empty when a continue has nothing to send again
};
constexpr int kMaxUndoSteps = 8;
UndoStep undo_steps[kMaxUndoSteps];
std::atomic<int> undo_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

UndoStep modes_undo(int fd, const termios& modes, const termios& run_modes) {
  UndoStep step;
  step.fd = fd;
  step.is_modes = true;
  step.modes = modes;
  step.run_modes = run_modes;
  return step;
}

UndoStep bytes_undo(int fd, std::string_view bytes, std::string_view run_bytes = {}) {
  UndoStep step;
  step.fd = fd;
  step.bytes = bytes;
  step.run_bytes = run_bytes;
  return step;
}

void record_undo(const UndoStep& step) {
  const int n = undo_count.load();
  if (n >= kMaxUndoSteps) std::abort();  // a programming error; the handler restores the rest
  undo_steps[n] = step;
  undo_count.store(n + 1);
}

// Keys that were waiting when the process stopped: read before the stop so that the shell
// does not get them, and fed to the decoder after it. Written only by the stop handler, which
// the terminal's StopHold lets in only inside a poll, never while it reads or empties it.
int stash_fd = -1;
unsigned char stash[4096];
std::atomic<std::size_t> stash_size{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// The whole restore's bound for a terminal that takes no output (nobody reads it, a stalled
// link): what it has not taken by then is dropped, so that the end never waits on it.
constexpr long long kRestoreWaitMs = 100;

// Set when the terminal's cursor may stand after text on its row, so that the end adds a line
// end for the shell's prompt; the file the line end goes to is kept with it.
std::atomic<bool> line_end_due{false};
std::atomic<int> line_end_fd{-1};
constexpr std::string_view kLineEnd = "\r\n";

// Replays the record newest first, with the writes given up at `deadline_ms`. A terminal that
// has gone away refuses the modes; there is nothing left to put back then, so the results are
// not looked at. For good (`at_end`), unread input goes with the run's modes, so that keys
// typed into the run never reach the shell as a command; TCSAFLUSH would wait for the output to
// drain first, which a stalled terminal never does. Async-signal-safe.
void put_back(int count, bool at_end, long long deadline_ms) {
  for (int i = count - 1; i >= 0; --i) {
    const UndoStep& step = undo_steps[i];
    if (step.is_modes) {
      if (at_end) tcflush(step.fd, TCIFLUSH);
      tcsetattr(step.fd, TCSANOW, &step.modes);
    } else {
      write_all(step.fd, step.bytes, deadline_ms);
    }
  }
}

// Undoes every recorded change once, for good, then ends the line the cursor stands on.
void undo_all(long long deadline_ms) {
  const int count = undo_count.exchange(0);
  put_back(count, true, deadline_ms);
  if (count > 0 && line_end_due.exchange(false)) {
    write_all(line_end_fd.load(), kLineEnd, deadline_ms);
  }
}

void undo_all_within_bound() { undo_all(monotonic_ms() + kRestoreWaitMs); }

// The process is about to die of a signal: nothing is waited for.
void undo_all_at_once() {
  const int saved_errno = errno;
  undo_all(monotonic_ms());
  errno = saved_errno;
}

void undo_at_exit() { undo_all_within_bound(); }

// Leaves out a recorded write whose effect the terminal already shows.
void skip_undo_bytes(std::string_view bytes) {
  for (int i = 0; i < undo_count.load(); ++i) {
    if (!undo_steps[i].is_modes && undo_steps[i].bytes == bytes) undo_steps[i].bytes = {};
  }
}

void stash_unread_input() {
  std::size_t size = stash_size.load();
  pollfd in{stash_fd, POLLIN, 0};
  while (size < sizeof stash && poll(&in, 1, 0) == 1 && (in.revents & POLLIN)) {
    const ssize_t n = read(stash_fd, stash + size, sizeof stash - size);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  stash_size.store(size);
}

void undo_for_stop() {
  const int count = undo_count.load();
  if (count == 0) return;
  const int saved_errno = errno;
  stash_unread_input();
  put_back(count, false, monotonic_ms() + kRestoreWaitMs);
  errno = saved_errno;
}

// Oldest first, as the changes were made. In the background the first tcsetattr stops the
// process again (SIGTTOU) until it is brought to the foreground.
void redo_after_continue() {
  const int saved_errno = errno;
  const long long deadline_ms = monotonic_ms() + kRestoreWaitMs;
  const int count = undo_count.load();
  for (int i = 0; i < count; ++i) {
    const UndoStep& step = undo_steps[i];
    if (step.is_modes) {
      tcsetattr(step.fd, TCSANOW, &step.run_modes);
    } else {
      write_all(step.fd, step.run_bytes, deadline_ms);
    }
  }
  errno = saved_errno;
}

constexpr TerminalRestore kRestore{undo_all_at_once, undo_for_stop, redo_after_continue};
bool open_terminal_exists = false;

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

// A non-blocking description of the output's terminal of our own, so that a terminal that
// takes no output cannot hold up the end while the shell's description keeps its flags; -1
// when it cannot be opened (a terminal owned by another user, say).
int open_own_output(int out_fd) {
  char name[256];
  if (ttyname_r(out_fd, name, sizeof name) != 0) return -1;
  const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat own {};
  struct stat shared {};
  if (fd >= 0 && (fstat(fd, &own) != 0 || fstat(out_fd, &shared) != 0 ||
                  own.st_rdev != shared.st_rdev || !isatty(fd))) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PosixTerminal::Opened PosixTerminal::open(int in_fd, int out_fd, const char* term,
                                          PosixSignals& signals) {
  return open(in_fd, out_fd, read_capabilities(term, out_fd), signals);
}

PosixTerminal::Opened PosixTerminal::open(int in_fd, int out_fd, CapabilitiesRead read,
                                          PosixSignals& signals) {
  termios original{};
  if (!isatty(in_fd) || !isatty(out_fd) || tcgetattr(in_fd, &original) != 0) {
    return {nullptr, "standard input and output must be a terminal, unless --plain is given"};
  }
  if (open_terminal_exists) {
    return {nullptr, "the terminal is already taken over"};
  }
  if (!read.capabilities) return {nullptr, read.error};
  TerminalCapabilities& caps = *read.capabilities;
  open_terminal_exists = true;
  static const bool at_exit_registered = std::atexit(undo_at_exit) == 0;
  if (!at_exit_registered) fatal_error("atexit");
  stash_fd = in_fd;
  stash_size.store(0);
  signals.attach(&kRestore);
  const int own_out_fd = open_own_output(out_fd);
  if (own_out_fd >= 0) out_fd = own_out_fd;

  const TerminalSize size = window_size(in_fd, out_fd, TerminalSize{});
  // Kept where the signal handlers can send them.
  default_attributes.store(caps.pen_reset);
  autowrap_off.store(caps.rmam);
  autowrap_on.store(caps.smam);
  cursor_off.store(caps.civis);
  cursor_on.store(caps.cursor_show);
  std::unique_ptr<PosixTerminal> terminal(
      new PosixTerminal(in_fd, out_fd, signals, size, Renderer(std::move(caps))));
  terminal->own_out_fd_ = own_out_fd;

  const termios raw = raw_modes(original);
  record_undo(modes_undo(in_fd, original, raw));
  // In the background this stops the process (SIGTTOU) before anything has changed.
  int set = 0;
  do {
    set = tcsetattr(in_fd, TCSANOW, &raw);
  } while (set != 0 && errno == EINTR);
  if (set != 0) {
    // The terminal's destructor puts back what was changed.
    return {nullptr, std::string("cannot set the terminal's modes: ") + std::strerror(errno)};
  }
  // Output processing belongs to the output's terminal, when that is another one.
  termios out_modes{};
  if (tcgetattr(out_fd, &out_modes) == 0 && (out_modes.c_oflag & OPOST)) {
    termios out_raw = out_modes;
    out_raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    record_undo(modes_undo(out_fd, out_modes, out_raw));
    if (tcsetattr(out_fd, TCSANOW, &out_raw) != 0) fatal_error("tcsetattr");
  }
  // Frames set attributes at will; the end of the run leaves the terminal's defaults.
  record_undo(bytes_undo(out_fd, default_attributes.view()));
  std::string start;
  // Writing the last cell of the last row must not scroll.
  if (terminal->renderer_.capabilities().autowrap_switchable()) {
    record_undo(bytes_undo(out_fd, autowrap_on.view(), autowrap_off.view()));
    start += autowrap_off.view();
  }
  // The cursor is hidden from the start; the end shows it again in the terminal's own shape.
  if (terminal->renderer_.capabilities().cursor_hideable()) {
    record_undo(bytes_undo(out_fd, cursor_on.view(), cursor_off.view()));
    start += cursor_off.view();
    terminal->shown_.cursor_visible = false;
  }
  terminal->send(start);
  // A stop before this point has nothing on the screen to draw again.
  signals.take_continued();
  return {std::move(terminal), {}};
}

PosixTerminal::PosixTerminal(int in_fd, int out_fd, PosixSignals& signals, TerminalSize size,
                             Renderer renderer)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      signals_(signals),
      size_(size),
      renderer_(std::move(renderer)) {}

PosixTerminal::~PosixTerminal() {
  // The last frame may have shown the cursor already, if all of it went out.
  if (shown_.cursor_visible == true && !output_dead_) skip_undo_bytes(cursor_on.view());
  undo_all_within_bound();
  signals_.attach(nullptr);
  if (own_out_fd_ >= 0) close(own_out_fd_);
  stash_size.store(0);
  open_terminal_exists = false;
}

void PosixTerminal::present(const Screen& screen) {
  last_frame_ = screen;
  if (output_dead_) return;
  // A continue or a resize while the run printed is seen here first: the error line that a
  // failed printer brings may be the last frame, with no wait after it.
  if (redraw_after_disturbance()) return;
  send(renderer_.render(shown_, screen, size_));
}

TerminalPort::Wake PosixTerminal::wait(bool wake_on_break) {
  // A stop comes only inside the poll, so that the keys it reads can never overtake or follow
  // bytes read here.
  for (;;) {
    take_stashed_input();
    redraw_after_disturbance();
    if (signals_.end_requested() || input_ended_ || output_dead_) return Wake::Ended;
    if (wake_on_break && signals_.break_requested()) return Wake::BreakRequested;
    if (!type_ahead_.empty()) return Wake::KeyWaiting;

    timespec timeout{};
    const timespec* timeout_or_none = nullptr;
    if (decoder_.pending()) {
      const long long ms = std::clamp(kEscTimeoutMs - (monotonic_ms() - decoder_last_byte_ms_), 0LL,
                                      static_cast<long long>(kEscTimeoutMs));
      timeout.tv_sec = static_cast<time_t>(ms / 1000);
      timeout.tv_nsec = static_cast<long>(ms % 1000 * 1'000'000);
      timeout_or_none = &timeout;
    }
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_.wake_fd(), POLLIN, 0}};
    const int ready = ppoll(fds, 2, timeout_or_none, &signals_.stop_allowed_mask());
    if (ready < 0) {
      if (errno != EINTR) input_ended_ = true;
      continue;
    }
    if (ready == 0) {
      std::vector<Key> keys;
      decoder_.time_passed(std::chrono::milliseconds(monotonic_ms() - decoder_last_byte_ms_), keys);
      type_ahead_.insert(type_ahead_.end(), keys.begin(), keys.end());
      continue;
    }
    if (fds[1].revents != 0) signals_.drain();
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
  feed(buffer, static_cast<std::size_t>(n));
}

void PosixTerminal::take_stashed_input() {
  const std::size_t size = stash_size.load();
  if (size == 0) return;
  feed(stash, size);
  stash_size.store(0);
}

void PosixTerminal::feed(const unsigned char* bytes, std::size_t size) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < size; ++i) decoder_.feed(bytes[i], keys);
  type_ahead_.insert(type_ahead_.end(), keys.begin(), keys.end());
  if (decoder_.pending()) decoder_last_byte_ms_ = monotonic_ms();
}

bool PosixTerminal::redraw_after_disturbance() {
  const bool resized = signals_.take_resize();
  const bool continued = signals_.take_continued();
  if (!resized && !continued) return false;
  size_ = window_size(in_fd_, out_fd_, size_);
  // Nothing of what the terminal shows is known: after a stop the shell had it meanwhile.
  request_redraw(shown_);
  if (last_frame_ && !output_dead_) send(renderer_.render(shown_, *last_frame_, size_));
  return true;
}

Key PosixTerminal::take_key() {
  if (type_ahead_.empty()) return Key{};
  const Key key = type_ahead_.front();
  type_ahead_.pop_front();
  return key;
}

bool PosixTerminal::break_pending() { return signals_.break_requested(); }

void PosixTerminal::clear_break() { signals_.clear_break(); }

void PosixTerminal::discard_type_ahead() {
  type_ahead_.clear();
  stash_size.store(0);
  decoder_ = KeyDecoder();
  // Fails only on a terminal that has gone away, which the next wait finds out.
  tcflush(in_fd_, TCIFLUSH);
}

void PosixTerminal::send(std::string_view bytes) {
  if (output_dead_) return;
  line_end_fd.store(out_fd_);
  const Patience patience = ending_ ? Patience::Short : Patience::Unbounded;
  std::size_t taken = 0;
  switch (send_all(out_fd_, bytes, signals_, patience, &taken)) {
    case Sent::All:
      // Before the first frame the cursor stands where the shell left it.
      line_end_due.store(shown_.cursor_row.has_value() && shown_.cursor_column != 1);
      break;
    case Sent::Cut:
      // Part of the frame is missing: what shows is unknown, and so is where the cursor
      // stands, unless none of it went; then it stands where the last whole frame left it,
      // which the restore does not move.
      request_redraw(shown_);
      if (taken > 0) line_end_due.store(true);
      break;
    case Sent::Failed:
      output_dead_ = true;
      break;
  }
}

}  // namespace cvrisk
