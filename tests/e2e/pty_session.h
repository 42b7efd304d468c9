#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace cvrisk::e2e {

using std::chrono::milliseconds;

// Long enough for a loaded machine running the suite in parallel; a healthy run needs a few
// milliseconds per screen.
inline constexpr milliseconds kScreenTimeout{5000};

// A colour as the emulator holds it: a palette index or the terminal's default colour.
struct TermColour {
  bool is_default = false;
  int index = -1;  // -1 for an RGB colour
  std::uint8_t red = 0, green = 0, blue = 0;
};

struct CellView {
  std::string text;  // the cell's character as UTF-8; a blank for an empty cell
  TermColour foreground;
  TermColour background;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

// Light grey text on black, the normal text of the program, whether it was sent as explicit
// palette colours 7 and 0 or as the terminal's defaults.
bool is_light_grey_on_black(const CellView& cell);

// How the process ended.
struct ProcessEnd {
  enum class Kind { Running, Exited, Signalled } kind = Kind::Running;
  int code = 0;
  int signal = 0;
  bool exited_with(int status) const { return kind == Kind::Exited && code == status; }
  std::string describe() const;
};

// A wait status as waitpid gives it.
ProcessEnd decode_status(int status);

// The slave's modes, with the fields that `stty -g` shows.
struct TermiosSnapshot {
  bool valid = false;
  termios modes{};
  std::string describe() const;
  friend bool operator==(const TermiosSnapshot& a, const TermiosSnapshot& b);
};

struct SessionOptions {
  int columns = 80;
  int rows = 25;
  // Added to (or replacing in) the test's own environment. CVRISK_PRINTER is removed from the
  // inherited environment so that only a test that names a printer gets one.
  std::vector<std::pair<std::string, std::string>> environment;
  // Removed from the inherited environment.
  std::vector<std::string> unset;
  bool utf8 = false;
  // Changes the new terminal's modes before the program starts, as a user's stty would.
  std::function<void(termios&)> adjust_modes;
  // Runs in the child just before the program starts, after its signals are reset: limits and
  // dispositions that the program inherits. Async-signal-safe calls only.
  std::function<void()> before_exec;
  // Signals the program starts with blocked, as a careless parent may leave them.
  std::vector<int> blocked_signals;
  // Runs the program as a job of a small job-control shell, which owns the terminal's session
  // and takes the terminal back while the job is stopped (see wait_stopped, foreground);
  // otherwise the program leads the session itself, and a stop of its own is lost.
  bool job_control = false;
  // With job control: the job starts in the background, as `cvrisk &` does.
  bool background = false;
};

// The real binary on a pseudo-terminal, its output decoded by an independent terminal
// emulator. Rows and columns count from 1.
class PtySession {
 public:
  explicit PtySession(SessionOptions options = {}, std::string binary = CVRISK_BINARY);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The program's process (the job's, under job control).
  pid_t pid() const { return job_; }

  // Bytes as the keyboard would send them.
  void send(std::string_view bytes);

  // Reads output until `ready` holds for the screen or the time is up; the failure message
  // names `what` and shows the screen.
  ::testing::AssertionResult wait_for(const std::function<bool(const PtySession&)>& ready,
                                      std::string_view what, milliseconds timeout = kScreenTimeout);
  ::testing::AssertionResult wait_for_text(int row, int column, std::string_view text,
                                           milliseconds timeout = kScreenTimeout);
  // Waits until the whole screen equals `rows` (each padded with blanks to the width).
  ::testing::AssertionResult wait_for_screen(const std::vector<std::string>& rows,
                                             milliseconds timeout = kScreenTimeout);
  // Waits until a line input is active: the cursor visible at that cell.
  ::testing::AssertionResult wait_for_input(int row, int column,
                                            milliseconds timeout = kScreenTimeout);

  // Keeps reading for the whole window; true when no output arrived in it.
  bool quiet_for(milliseconds window);

  // From now on nobody reads the program's output, as over a stalled link: the terminal's
  // buffer is filled (written beside the program) so that its next write finds no room.
  void stall_output();
  // Waits until the program has read every key sent and sleeps: with a stalled output, blocked
  // on the frame those keys brought.
  ::testing::AssertionResult wait_asleep(milliseconds timeout = kScreenTimeout);
  // Sends each of `keys` as one write, `gap` apart.
  void send_apart(const std::vector<std::string_view>& keys, std::chrono::microseconds gap);
  // Sends `keys` one byte at a time, `gap` apart, over and over until the process ends, as a
  // user typing on past the end would.
  ProcessEnd type_until_exit(std::string_view keys, std::chrono::microseconds gap,
                             milliseconds timeout = kScreenTimeout);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  std::string row_text(int row) const;
  std::vector<std::string> screen_rows() const;
  bool text_at(int row, int column, std::string_view text) const;
  // True when some row holds `text`.
  bool screen_contains(std::string_view text) const;
  CellView cell(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }
  std::string dump() const;

  // Everything the program wrote, as raw bytes.
  const std::string& output() const { return output_; }
  // The last setting of a DEC private mode (CSI ? n h / l) in the output, if any.
  std::optional<bool> dec_mode(int mode) const;
  // The terminal left as a shell expects it: cursor visible, autowrap on, no scroll region,
  // and every other DEC private mode the program touched back at its default.
  ::testing::AssertionResult terminal_modes_restored() const;

  // Changes the window (TIOCSWINSZ, which sends SIGWINCH) and the emulator alike.
  void resize(int columns, int rows);
  void kill(int signal);
  // Hangs up the terminal: the program loses its controlling terminal.
  void close_master();
  // Job control only: waits until the shell has seen the job stop, reading output meanwhile.
  ::testing::AssertionResult wait_stopped(milliseconds timeout = kScreenTimeout);
  // Job control only: gives the job the terminal again and continues it, as `fg` does.
  void foreground();
  // Writes on the terminal as another program (the shell) would, beside the program.
  void write_beside(std::string_view bytes);
  // Sets the terminal's modes as another program would; false when it cannot.
  bool set_modes(const termios& modes);
  // Bytes waiting in the terminal's input queue that nobody has read.
  int unread_input() const;
  // Once the program has ended, the lines it wrote after its restore (the last escape
  // sequence) are held to 80 columns: a wider one fails the test.
  ProcessEnd wait_exit(milliseconds timeout = kScreenTimeout);

  const TermiosSnapshot& termios_before() const { return termios_before_; }
  // Opens the slave by name and reads its modes; invalid once the master is closed.
  TermiosSnapshot termios_now() const;

  // utime + stime of the process in clock ticks; -1 once it is reaped.
  long cpu_ticks() const;
  // Voluntary and involuntary context switches so far: a process that wakes up to look
  // around, however briefly, is counted here even when its time rounds to no tick.
  long context_switches() const;

 private:
  // Another opening of the program's terminal, as a second program has it; -1 when none.
  int open_slave(int flags) const;
  // Reads what is available within timeout_ms (-1: no wait beyond one poll); false when the
  // master has nothing more to give.
  bool pump(int timeout_ms);
  void feed(const char* bytes, std::size_t length);
  void reap(int options);
  friend struct SessionCallbacks;

  int columns_;
  int rows_;
  pid_t pid_ = -1;
  pid_t job_ = -1;
  int control_ = -1;  // to the job-control shell: 'f' for fg
  int report_ = -1;   // from it: the job's pid, then 'S' at every stop
  int master_ = -1;
  int pidfd_ = -1;
  bool master_eof_ = false;
  bool stalled_ = false;
  bool told_checked_ = false;  // the lines told after the run, held to the width once
  std::string slave_name_;
  TermiosSnapshot termios_before_;
  ProcessEnd end_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  std::string output_;
};

// Runs the binary with stdin from /dev/null and stdout, stderr into pipes: no terminal at all.
struct PlainRun {
  ProcessEnd end;
  std::string out;
  std::string err;
};
PlainRun run_without_terminal(std::string binary = CVRISK_BINARY,
                              milliseconds timeout = kScreenTimeout);
// The same for any program with its arguments (command_line[0] is looked up in PATH), with
// `environment` added to the test's own.
PlainRun run_command(std::vector<std::string> command_line,
                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                     milliseconds timeout = kScreenTimeout);
// The same with `input` on standard input through a pipe, which is closed after it. For both,
// the standard error of a program named cvrisk is held to 80 columns: a wider line fails the
// test.
PlainRun run_piped(std::vector<std::string> command_line, std::string_view input,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   milliseconds timeout = kScreenTimeout);

}  // namespace cvrisk::e2e
