#include "terminal/plain_terminal_posix.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "console/text_console.h"
#include "platform/descriptors_posix.h"
#include "platform/fatal_error.h"
#include "terminal/plain_lines.h"
#include "terminal/send_all_posix.h"

namespace cvrisk {
namespace {

constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 126;

// The input terminal's modes as found and as each kind of input wants them, in static storage
// so that the signal handlers can put them back with tcsetattr alone. `applied` is recorded
// before each change: the index of the run's modes in force, or kFound.
constexpr int kFound = -1;
int modes_fd = -1;
termios found_modes{};
termios run_modes[2]{};
std::atomic<int> applied{kFound};
static_assert(std::atomic<int>::is_always_lock_free);

// Set while the output stands after text on its line (a prompt, an answer being typed), so
// that every way out ends that line for the shell's prompt; static for the signal handlers.
std::atomic<bool> line_end_due{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int line_end_fd = -1;
std::string_view line_end_bytes = "\n";

// What the output does not take by `deadline_ms` is dropped. Async-signal-safe.
void end_line_for_shell(long long deadline_ms) {
  if (line_end_due.exchange(false)) write_all(line_end_fd, line_end_bytes, deadline_ms);
}

// For good, with the unread input, so that no key typed into the run reaches the shell.
// Async-signal-safe: the handlers of signals that end the process call it, and wait for
// nothing.
void put_back_at_end() {
  const int saved_errno = errno;
  end_line_for_shell(monotonic_ms());
  if (applied.exchange(kFound) != kFound) tcsetattr(modes_fd, TCSAFLUSH, &found_modes);
  errno = saved_errno;
}

void put_back_at_exit() { put_back_at_end(); }

void put_back_for_stop() {
  const int saved_errno = errno;
  if (applied.load() != kFound) tcsetattr(modes_fd, TCSANOW, &found_modes);
  errno = saved_errno;
}

void apply_after_continue() {
  const int saved_errno = errno;
  const int in_force = applied.load();
  if (in_force != kFound) tcsetattr(modes_fd, TCSANOW, &run_modes[in_force]);
  errno = saved_errno;
}

constexpr TerminalRestore kRestore{put_back_at_end, put_back_for_stop, apply_after_continue};
bool open_plain_exists = false;

// Ctrl+C and Ctrl+\, the break keys, whatever stty says.
constexpr cc_t kInterruptKey = 0x03;
constexpr cc_t kQuitKey = 0x1c;

termios with_break_keys(termios modes) {
  modes.c_lflag |= ISIG;
  modes.c_cc[VINTR] = kInterruptKey;
  modes.c_cc[VQUIT] = kQuitKey;
  return modes;
}

// The terminal's own line editing, whatever it was left in; its echo stays as it was, since
// an editor's shell buffer shows the typing itself. Enter must end the line.
termios line_modes(const termios& found) {
  termios modes = with_break_keys(found);
  modes.c_lflag |= ICANON;
  modes.c_iflag |= ICRNL;
  modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  return modes;
}

// One key at a time, not shown: a key wait only waits.
termios key_modes(const termios& found) {
  termios modes = with_break_keys(found);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool same_terminal(int in_fd, int out_fd) {
  struct stat in {};
  struct stat out {};
  return isatty(out_fd) && fstat(in_fd, &in) == 0 && fstat(out_fd, &out) == 0 &&
         in.st_rdev == out.st_rdev;
}

}  // namespace

std::unique_ptr<PlainTerminal> PlainTerminal::open(int in_fd, int out_fd, PosixSignals& signals,
                                                   int* output_error) {
  if (open_plain_exists) std::abort();  // a programming error: the modes have one record
  open_plain_exists = true;
  termios found{};
  const bool input_is_terminal = isatty(in_fd) && tcgetattr(in_fd, &found) == 0;
  const bool output_is_terminal = isatty(out_fd) != 0;
  termios out_modes{};
  const bool output_needs_return = output_is_terminal && tcgetattr(out_fd, &out_modes) == 0 &&
                                   !((out_modes.c_oflag & OPOST) && (out_modes.c_oflag & ONLCR));
  line_end_fd = out_fd;
  line_end_bytes = output_needs_return ? "\r\n" : "\n";
  line_end_due.store(false);
  if (input_is_terminal) {
    modes_fd = in_fd;
    found_modes = found;
    run_modes[static_cast<int>(Input::Line)] = line_modes(found);
    run_modes[static_cast<int>(Input::Key)] = key_modes(found);
  }
  if (input_is_terminal || output_is_terminal) {
    static const bool at_exit_registered = std::atexit(put_back_at_exit) == 0;
    if (!at_exit_registered) fatal_error("atexit");
    signals.attach(&kRestore);
  }
  return std::unique_ptr<PlainTerminal>(new PlainTerminal(
      in_fd, out_fd, signals, input_is_terminal, output_is_terminal,
      input_is_terminal && same_terminal(in_fd, out_fd), output_needs_return, output_error));
}

PlainTerminal::PlainTerminal(int in_fd, int out_fd, PosixSignals& signals, bool input_is_terminal,
                             bool output_is_terminal, bool echo_shows_answer,
                             bool output_needs_return, int* output_error)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      signals_(signals),
      input_is_terminal_(input_is_terminal),
      output_is_terminal_(output_is_terminal),
      echo_shows_answer_(echo_shows_answer),
      output_needs_return_(output_needs_return),
      output_error_(output_error) {}

PlainTerminal::~PlainTerminal() {
  // The last screen has no wait after it: the farewell, the error line, a break.
  write_changes(false);
  // Also once SIGTERM or SIGHUP has cut the writes short: the shell's prompt comes next.
  end_line_for_shell(monotonic_ms() + kShortPatience.count());
  if (input_is_terminal_) put_back_at_end();
  if (input_is_terminal_ || output_is_terminal_) signals_.attach(nullptr);
  open_plain_exists = false;
}

void PlainTerminal::present(const Screen& screen) {
  latest_ = screen;
  // Keys read raw past a key wait's own were never seen by the terminal's line editing: a line
  // input starts without them.
  if (input_is_terminal_ && screen.cursor_visible() && modes_set_ && modes_ == Input::Key) {
    keys_.clear();
  }
  if (!keys_.empty()) {
    seen_ = screen;
    unwritten_ = false;
    return;
  }
  unwritten_ = true;
  if (!screen.cursor_visible()) {
    use_modes(Input::Key);
    write_changes(false);
  }
}

TerminalPort::Wake PlainTerminal::wait(bool wake_on_break) {
  const Input input = latest_.cursor_visible() ? Input::Line : Input::Key;
  for (;;) {
    if (signals_.end_requested() || output_dead_) return Wake::Ended;
    if (wake_on_break && signals_.break_requested()) return Wake::BreakRequested;
    if (!keys_.empty()) return Wake::KeyWaiting;
    // The modes first: what is typed once the prompt shows must meet the line editing. The
    // prompt is written even when the input has ended, as it would be a moment earlier.
    use_modes(input);
    write_changes(input == Input::Line);
    if (input_ended_) return Wake::Ended;
    read_input(input);
  }
}

void PlainTerminal::write_changes(bool line_input) {
  if (!unwritten_) return;
  unwritten_ = false;
  const std::string text = plain_lines(seen_, latest_, line_input);
  seen_ = latest_;
  send(text);
}

void PlainTerminal::use_modes(Input input) {
  if (!input_is_terminal_ || (modes_set_ && modes_ == input)) return;
  const int index = static_cast<int>(input);
  applied.store(index);
  int set = 0;
  do {
    set = tcsetattr(in_fd_, TCSANOW, &run_modes[index]);
  } while (set != 0 && errno == EINTR);
  // Only a terminal that has gone away refuses them; its input has ended.
  if (set != 0) input_ended_ = true;
  modes_set_ = true;
  modes_ = input;
}

void PlainTerminal::read_input(Input input) {
  if (input == Input::Key && input_is_terminal_) {
    read_key_from_terminal();
    return;
  }
  if (const auto [length, ending] = first_line(); ending != 0) {
    const std::string line = buffer_.substr(0, length);
    line_feed_is_returns_ = buffer_[length] == '\r' && length + ending == buffer_.size();
    buffer_.erase(0, length + ending);
    take_line(line, input);
    return;
  }
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_.wake_fd(), POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) input_ended_ = true;
    return;
  }
  if (fds[1].revents != 0) signals_.drain();
  if (fds[0].revents == 0) return;
  char bytes[4096];
  const ssize_t n = read(in_fd_, bytes, sizeof bytes);
  if (n > 0) {
    const bool drop = std::exchange(line_feed_is_returns_, false) && bytes[0] == '\n';
    buffer_.append(bytes + (drop ? 1 : 0), static_cast<std::size_t>(n) - (drop ? 1 : 0));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    // A last line without its line end still counts.
    input_ended_ = true;
    if (!buffer_.empty()) take_line(std::exchange(buffer_, {}), input);
  }
}

// Byte by byte, so that what follows the key stays unread for the next input; an escape
// sequence is one key, as on the full screen.
void PlainTerminal::read_key_from_terminal() {
  std::vector<Key> keys;
  long long last_byte_ms = monotonic_ms();
  while (keys.empty()) {
    if (!buffer_.empty()) {
      decoder_.feed(static_cast<unsigned char>(buffer_.front()), keys);
      buffer_.erase(0, 1);
      last_byte_ms = monotonic_ms();
      continue;
    }
    int timeout_ms = -1;
    if (decoder_.pending()) {
      timeout_ms = static_cast<int>(std::clamp(kEscTimeoutMs - (monotonic_ms() - last_byte_ms), 0LL,
                                               static_cast<long long>(kEscTimeoutMs)));
    }
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_.wake_fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) input_ended_ = true;
      return;
    }
    if (ready == 0) {
      decoder_.time_passed(std::chrono::milliseconds(monotonic_ms() - last_byte_ms), keys);
      continue;
    }
    if (fds[1].revents != 0) {
      signals_.drain();
      return;
    }
    unsigned char byte = 0;
    const ssize_t n = read(in_fd_, &byte, 1);
    if (n == 1) {
      decoder_.feed(byte, keys);
      last_byte_ms = monotonic_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      input_ended_ = true;
      return;
    }
  }
  // A key typed right after Esc counts on its own, for the key wait after this one.
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  decoder_ = KeyDecoder();
}

// A terminal's line editing ends lines with LF alone. A pipe or a file may end them with LF,
// CR LF or, from an old Mac tool, a lone CR. A CR at the end of what has come ends its line at
// once, for a script that waits for the next question; an LF that comes next is its own.
PlainTerminal::LineSpan PlainTerminal::first_line() const {
  const std::size_t end = buffer_.find_first_of(input_is_terminal_ ? "\n" : "\r\n");
  if (end == std::string::npos) return {};
  if (buffer_[end] == '\n' || end + 1 == buffer_.size()) return {end, 1};
  return {end, buffer_[end + 1] == '\n' ? std::size_t{2} : std::size_t{1}};
}

void PlainTerminal::take_line(std::string_view line, Input input) {
  if (input == Input::Key) {
    keys_.push_back(Key{kKeyEnter, 0});
    return;
  }
  // The terminal has done the editing; what it leaves besides characters (a tab, a control
  // character) the field would not take.
  std::string typed;
  for (char c : line) {
    const int code = static_cast<unsigned char>(c);
    if (code >= kFirstPrintable && code <= kLastPrintable) typed.push_back(c);
  }
  for (char c : typed) keys_.push_back(Key{static_cast<unsigned char>(c), 0});
  keys_.push_back(Key{kKeyEnter, 0});
  if (echo_shows_answer_) {
    line_end_due.store(false);
    return;
  }
  typed.resize(std::min(typed.size(), TextConsole::kMaxLine));
  send(typed + "\n");
}

Key PlainTerminal::take_key() {
  if (keys_.empty()) return Key{};
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

bool PlainTerminal::break_pending() { return signals_.break_requested(); }

void PlainTerminal::clear_break() { signals_.clear_break(); }

void PlainTerminal::discard_type_ahead() {
  keys_.clear();
  buffer_.clear();
  decoder_ = KeyDecoder();
  // Fails only on a terminal that has gone away, which the next wait finds out.
  if (input_is_terminal_) tcflush(in_fd_, TCIFLUSH);
}

void PlainTerminal::send(std::string_view text) {
  if (text.empty() || output_dead_) return;
  std::string bytes;
  for (char c : text) {
    if (c == '\n' && output_needs_return_) bytes += '\r';
    bytes += c;
  }
  switch (send_all(out_fd_, bytes, signals_, Patience::Unbounded)) {
    case Sent::All:
      line_end_due.store(text.back() != '\n');
      break;
    case Sent::Cut:
      // The run is ending; where the text stopped is unknown.
      output_dead_ = true;
      line_end_due.store(true);
      break;
    case Sent::Failed:
      // A terminal that refuses output has gone away, and the run ends as at a hang-up; any
      // other output's failure is the run's, and is told after it.
      if (!output_is_terminal_ && output_error_ != nullptr) {
        *output_error_ = errno != 0 ? errno : EIO;
      }
      output_dead_ = true;
      line_end_due.store(false);
      break;
  }
}

}  // namespace cvrisk
