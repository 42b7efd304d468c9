/*
 * Runs a program on a pseudo-terminal and feeds what it writes into a libvterm screen, so that a
 * test can send keys, wait for a screen and check how the program leaves the terminal. The
 * constructor opens the terminal and forks; after that pump() moves bytes from the master into
 * output_, the raw record behind the mode and width checks, and into the emulator, which answers
 * the cell and cursor queries. The waits are loops around poll or pump(), so the screen moves on
 * while such a call runs. reap() stores the program's end in end_, which stops later signals and
 * waits. With job control a small shell stands between: pid_ is then the shell and job_ the
 * program. The functions at the end run a command on pipes instead, with no terminal.
 */
#include "e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace cvrisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// glibc's own declaration lacks C linkage in C++; the system call is stable.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Clamped at 0 because a negative timeout makes poll wait for ever. Fractions are cut off, so with
// 0.9 ms left the result is already 0 and callers treat the deadline as reached.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The test's environment without the variables that would steer the program or its terminal
// handling, plus the session's own.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra,
    const std::vector<std::string>& unset = {}) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    // An entry without '=' gives npos here, and the whole entry is then its name.
    auto name = item.substr(0, item.find('='));
    // These are dropped whatever the test's own environment holds; a session that wants one passes
    // it in `extra`, which is appended below.
    if (name == "CVRISK_PRINTER" || name == "TERM" || name == "COLUMNS" || name == "LINES" ||
        name == "ACCESSIBLE") {
      continue;
    }
    // An inherited variable that `extra` also sets is left out, so the program does not find the
    // same name twice with two values.
    bool replaced = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) result.emplace_back(item);
  }
  bool term_given = false;
  for (const auto& [key, value] : extra) term_given = term_given || key == "TERM";
  if (!term_given) result.emplace_back("TERM=xterm");
  for (const auto& [key, value] : extra) result.push_back(key + "=" + value);
  return result;
}

// The result points into the buffers of `strings`, so that vector must outlive the exec and stay
// unchanged until then. The closing null pointer is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Encodes one code point. U+00E9 falls in the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29
// gives A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

TermColour colour_of(const VTermScreen* screen, VTermColor colour) {
  TermColour result;
  result.is_default = VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour);
  // The index and the default flags are read before the conversion below, which rewrites `colour`
  // in place as plain RGB. Being a by-value copy, it leaves the caller's cell alone.
  if (VTERM_COLOR_IS_INDEXED(&colour)) result.index = colour.indexed.idx;
  vterm_screen_convert_color_to_rgb(screen, &colour);
  result.red = colour.rgb.red;
  result.green = colour.rgb.green;
  result.blue = colour.rgb.blue;
  return result;
}

// One control sequence introduced by ESC [ in the raw output.
struct Csi {
  std::string params;  // parameter bytes, a leading '?' included
  char final = 0;
};

// Lists the sequences in the order written, which lets callers replay them with the last one
// winning. ESC [ ? 2 5 l becomes params "?25" and final 'l'; a sequence without a final byte is
// not listed.
std::vector<Csi> control_sequences(const std::string& out) {
  std::vector<Csi> result;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\x1b') continue;
    if (out[i + 1] == 'c') {  // RIS: everything back to the power-on state
      result.push_back({"", 'c'});
      continue;
    }
    if (out[i + 1] != '[') continue;
    std::size_t j = i + 2;
    Csi csi;
    while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x3F) csi.params += out[j++];
    if (j < out.size() && out[j] >= 0x40 && out[j] <= 0x7E) {
      csi.final = out[j];
      result.push_back(csi);
    }
    // Leaves i on the final byte; the loop's own increment then steps past it.
    i = j;
  }
  return result;
}

// Splits parameters at ';' and skips other characters such as the leading '?'. "?7;25" gives 7 and
// 25, ";5" gives 0 and 5, and an empty string gives nothing, so callers can tell no parameters
// from a zero.
std::vector<int> numbers(std::string_view params) {
  std::vector<int> result;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      result.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  if (any) result.push_back(value);
  return result;
}

// False means end of file or an error, and part of `data` may have been filled by then. An
// interrupted read is simply tried again.
bool read_fully(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The few steps of a job-control shell that the program's stop and continue meet: the job in a
// process group of its own, the terminal given to it, taken back while it is stopped, given
// again by `fg` (a byte on `control`). Runs as the session leader; ends as the job ends.
[[noreturn]] void run_job_control_shell(const std::string& program, char** argv, char** envp,
                                        const sigset_t& blocked, bool background, int control,
                                        int report) {
  // The shell calls tcsetpgrp while the job's group holds the terminal, and from a background
  // group that raises SIGTTOU, which would stop the shell itself unless ignored.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  // This pipe holds the job back until it has its process group and, unless it starts in the
  // background, the terminal. Without it the program could touch the terminal too early and be
  // stopped for it.
  int go[2];
  if (::pipe(go) != 0) _exit(125);
  const pid_t job = fork();
  if (job == 0) {
    ::close(go[1]);
    // Done here and again in the parent, so the group exists before either side relies on it,
    // whichever of the two runs first.
    setpgid(0, 0);
    char byte = 0;
    if (!read_fully(go[0], &byte, 1)) _exit(125);
    // Ignored signals stay ignored across execve, so the ones ignored above have to be put back
    // for the program to be stoppable.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  ::close(go[0]);
  setpgid(job, job);
  // In the background case the terminal stays with the shell's group, so the job starts without
  // it.
  if (!background) tcsetpgrp(STDIN_FILENO, job);
  // The byte releases the job; the raw pid_t is the first thing on `report`, where the constructor
  // reads it into job_. Each later stop adds a single 'S'.
  if (::write(go[1], "g", 1) != 1 || ::write(report, &job, sizeof job) != sizeof job) _exit(125);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid return for a stop as well as for an end.
    if (::waitpid(job, &status, WUNTRACED) != job) {
      if (errno == EINTR) continue;
      _exit(125);
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    // The shell dies by the same signal as the job, so the status collected for pid_ reads as the
    // program's own. That needs the default action and an empty mask, since the signal may be
    // ignored or blocked here.
    if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::kill(getpid(), WTERMSIG(status));
      _exit(125);
    }
    if (!WIFSTOPPED(status)) continue;
    // The terminal is taken back before the stop is reported, so a test that has seen the 'S'
    // finds it with the shell already.
    tcsetpgrp(STDIN_FILENO, getpgrp());
    if (::write(report, "S", 1) != 1) _exit(125);
    char command = 0;
    // Waits until foreground() writes a byte. If the session closes its end instead, the read
    // fails and the shell ends.
    if (!read_fully(control, &command, 1)) _exit(125);
    // The terminal goes over before SIGCONT, so the program wakes up in the foreground. The
    // negative number addresses the whole group.
    tcsetpgrp(STDIN_FILENO, job);
    ::kill(-job, SIGCONT);
  }
}

// What cvrisk tells once its run has ended must fit the 80 columns of the smallest window it
// runs in: the lines of `told` that are longer, each with its length; empty when none is.
std::string lines_too_wide(std::string_view told) {
  constexpr std::size_t kWidth = 80;
  std::string wide;
  while (!told.empty()) {
    // The last line may lack a newline; the minimum turns npos into the end of the text, and the
    // one below keeps remove_prefix within bounds.
    const std::size_t end = std::min(told.find('\n'), told.size());
    std::string_view line = told.substr(0, end);
    told.remove_prefix(std::min(end + 1, told.size()));
    // The terminal writes a newline as CR LF, so the CR is taken off to keep it out of the quoted
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A UTF-8 character is one column; a control character (a restore's own, say) none.
    const auto columns =
        static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
          const auto code = static_cast<unsigned char>(c);
          // Counts the first byte of each character and skips continuation bytes: C3 A9 is one
          // column, as A9 & C0 is 80.
          return (code & 0xc0) != 0x80 && code >= 0x20 && code != 0x7f;
        }));
    // Exactly 80 columns pass; 81 are reported.
    if (columns > kWidth) {
      wide += "  " + std::to_string(columns) + " columns: " + std::string(line) + "\n";
    }
  }
  return wide;
}

// What a full-screen run wrote after its last escape sequence, the end of its restore: the
// lines it tells once the terminal is back. Nothing for a run without escape sequences (plain
// lines), whose answers the terminal echoes at any length.
std::string_view told_after_restore(std::string_view output) {
  std::size_t at = output.rfind('\x1b');
  if (at == std::string_view::npos) return {};
  ++at;
  if (at < output.size() && output[at] == '[') {  // CSI: up to its final byte
    ++at;
    while (at < output.size() && (output[at] < 0x40 || output[at] > 0x7e)) ++at;
  }
  // `at` is on the last byte of the sequence here, so the text starts one further on. For output
  // ending in ESC [ ? 2 5 h CR LF and a message, the result starts at the CR. The minimum covers
  // output that stops inside a sequence.
  return output.substr(std::min(at + 1, output.size()));
}

// The lines of `told` that cvrisk wrote itself, each beginning with its name: under an entry
// whose control functions are not escape sequences the screen's text may come before them.
std::string cvrisk_lines(std::string_view told) {
  std::string lines;
  while (!told.empty()) {
    const std::size_t end = std::min(told.find('\n'), told.size());
    // The line keeps its newline, so kept lines stay apart in `lines`, and removing its length
    // always moves forward because `told` is not empty.
    const std::string_view line = told.substr(0, std::min(end + 1, told.size()));
    std::string_view text = line;
    while (text.starts_with('\r')) text.remove_prefix(1);
    if (text.starts_with("cvrisk:")) lines += text;
    told.remove_prefix(line.size());
  }
  return lines;
}

}  // namespace

// A status that is neither an exit nor a death by signal leaves `end` as constructed.
ProcessEnd decode_status(int status) {
  ProcessEnd end;
  if (WIFEXITED(status)) {
    end.kind = ProcessEnd::Kind::Exited;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.kind = ProcessEnd::Kind::Signalled;
    end.signal = WTERMSIG(status);
  }
  return end;
}

// Libvterm calls these with the PtySession that the constructor registered as `user`. They run
// inside vterm_input_write, that is in the middle of feed().
struct SessionCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<PtySession*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  // The emulator's answers to the program's queries (cursor position, device attributes).
  static void output(const char* bytes, std::size_t length, void* user) {
    // Written to the master, the answer reaches the program as if typed. A failed write, EAGAIN
    // included, drops the rest: pumping for room as send() does would enter the emulator again
    // while it is still handling input.
    auto* session = static_cast<PtySession*>(user);
    while (length > 0 && session->master_ >= 0) {
      ssize_t n = ::write(session->master_, bytes, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
  }
};

namespace {
// Libvterm keeps the pointer to this table rather than a copy, so it has to live as long as the
// sessions. Events with a null entry are passed over.
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = &SessionCallbacks::settermprop,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};
}  // namespace

// Accepts palette colours 7 on 0 as well as the terminal's defaults when these carry no index.
// Bold, blink or reverse rules a cell out, since each changes how it is shown.
bool is_light_grey_on_black(const CellView& cell) {
  bool grey =
      cell.foreground.index == 7 || (cell.foreground.is_default && cell.foreground.index < 0);
  bool black =
      cell.background.index == 0 || (cell.background.is_default && cell.background.index < 0);
  return grey && black && !cell.blink && !cell.bold && !cell.reverse;
}

std::string ProcessEnd::describe() const {
  switch (kind) {
    case Kind::Running:
      return "still running";
    case Kind::Exited:
      return "exited with status " + std::to_string(code);
    case Kind::Signalled:
      return std::string("killed by signal ") + strsignal(signal);
  }
  return "?";
}

// Hexadecimal fields joined by colons, as stty -g prints them, then the line discipline and the
// speeds, so that two differing snapshots can be compared by eye.
std::string TermiosSnapshot::describe() const {
  if (!valid) return "(no modes)";
  char text[64];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
                modes.c_lflag);
  std::string result = text;
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(text, sizeof text, ":%x", static_cast<unsigned>(modes.c_cc[i]));
    result += text;
  }
  std::snprintf(text, sizeof text, " line %d speed %u/%u", modes.c_line,
                static_cast<unsigned>(cfgetispeed(&modes)),
                static_cast<unsigned>(cfgetospeed(&modes)));
  return result + text;
}

// Two snapshots without modes are equal, and one without never equals one with. The fields are
// compared one by one because the struct has padding bytes that a memcmp of the whole would
// include.
bool operator==(const TermiosSnapshot& a, const TermiosSnapshot& b) {
  if (!a.valid || !b.valid) return a.valid == b.valid;
  return a.modes.c_iflag == b.modes.c_iflag && a.modes.c_oflag == b.modes.c_oflag &&
         a.modes.c_cflag == b.modes.c_cflag && a.modes.c_lflag == b.modes.c_lflag &&
         a.modes.c_line == b.modes.c_line &&
         std::memcmp(a.modes.c_cc, b.modes.c_cc, sizeof a.modes.c_cc) == 0 &&
         cfgetispeed(&a.modes) == cfgetispeed(&b.modes) &&
         cfgetospeed(&a.modes) == cfgetospeed(&b.modes);
}

PtySession::PtySession(SessionOptions options, std::string binary)
    : columns_(options.columns), rows_(options.rows) {
  // The emulator is set up before the fork, so it is ready for the first byte the program writes.
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, options.utf8 ? 1 : 0);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
  vterm_output_set_callback(vterm_, &SessionCallbacks::output, this);
  cursor_visible_ = true;

  // Handing the size to openpty means the program finds it from its very first query, without a
  // later SIGWINCH.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    // With -1 here, pump(), send() and resize() leave the terminal alone.
    master_ = -1;
    return;
  }
  // The program must not inherit the master: a copy held there would keep close_master() from
  // hanging up the terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  char name[128] = {};
  // Remembered for open_slave(), as the parent gives up its own slave descriptor after the fork.
  if (ttyname_r(slave, name, sizeof name) == 0) slave_name_ = name;
  if (options.adjust_modes) {
    termios modes{};
    tcgetattr(slave, &modes);
    options.adjust_modes(modes);
    if (tcsetattr(slave, TCSANOW, &modes) != 0)
      ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
  // Taken after the test's adjustments and before the program starts, so this is the state a
  // well-behaved program has to put back, to be compared with termios_now().
  termios_before_.valid = tcgetattr(slave, &termios_before_.modes) == 0;

  auto environment = child_environment(options.environment, options.unset);
  auto envp = pointers(environment);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : options.blocked_signals) sigaddset(&blocked, sig);
  int control[2] = {-1, -1};
  int report[2] = {-1, -1};
  // Close-on-exec keeps these pipes out of the program, while the shell, which never execs, goes
  // on using them.
  if (options.job_control &&
      (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }

  pid_ = fork();
  if (pid_ == 0) {
    ::close(master_);
    // Starts a new session with the slave as its controlling terminal and as descriptors 0 to 2.
    // The exit codes tell the failures apart: 126 for this step, 127 for a failed exec, 125 from
    // the shell.
    if (login_tty(slave) != 0) _exit(126);
    if (options.job_control) {
      ::close(control[1]);
      ::close(report[0]);
      run_job_control_shell(program, argv, envp.data(), blocked, options.background, control[0],
                            report[1]);
    }
    // Dispositions ignored by the test process would otherwise pass through execve. The signal
    // mask passes through as well, so it is replaced by exactly the signals the session asked for.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (options.before_exec) options.before_exec();
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(slave);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  job_ = pid_;
  if (options.job_control) {
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    report_ = report[0];
    pid_t job = -1;
    // Blocks until the shell has sent the job's pid. As the parent has closed its copy of the
    // writing end, a shell that dies early shows up as end of file instead of a hang.
    if (read_fully(report_, &job, sizeof job)) {
      job_ = job;
    } else {
      ADD_FAILURE() << "the job-control shell did not start the program";
    }
  }
  // pump() reads until EAGAIN and send() uses it to notice a full terminal; with a blocking master
  // both would hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // A descriptor for the process lets wait_exit() poll for the end and for output together. Under
  // job control it stands for the shell, which ends along with the job.
  pidfd_ = open_pidfd(pid_);
}

PtySession::~PtySession() {
  if (pid_ > 0 && end_.kind == ProcessEnd::Kind::Running) {
    // The job goes first: it has a process group of its own, so killing the shell alone could
    // leave it behind. SIGKILL also ends a stopped job, and the blocking reap(0) collects the
    // child.
    if (job_ != pid_) ::kill(job_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  if (control_ >= 0) ::close(control_);
  if (report_ >= 0) ::close(report_);
  if (master_ >= 0) ::close(master_);
  if (pidfd_ >= 0) ::close(pidfd_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pump(10);  // the program is not reading; let its output drain meanwhile
      continue;
    }
    if (n <= 0) {
      ADD_FAILURE() << "writing to the terminal: " << std::strerror(errno);
      return;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Both records advance together: output_ keeps the escape sequences as written, while the emulator
// turns them into a screen and may call SessionCallbacks::output on the way.
void PtySession::feed(const char* bytes, std::size_t length) {
  output_.append(bytes, length);
  vterm_input_write(vterm_, bytes, length);
}

// Waits up to timeout_ms for output and takes in all that is there. True means more may still
// come, even if nothing did; false means that waiting on is pointless because the master is
// closed, at its end or stalled.
bool PtySession::pump(int timeout_ms) {
  if (master_ < 0 || master_eof_ || stalled_) return false;
  pollfd fd{master_, POLLIN, 0};
  int ready = ::poll(&fd, 1, timeout_ms);
  // A timeout and an interrupted poll both count as true; callers keep their own deadline.
  if (ready <= 0) return true;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // This end is seen only because the constructor closed the parent's copy of the slave after
    // the fork.
    master_eof_ = true;  // EIO: no process holds the slave any more
    return false;
  }
}

void PtySession::reap(int options) {
  // Once a child has been collected its pid may belong to another process, so a second waitpid is
  // never tried.
  if (pid_ <= 0 || end_.kind != ProcessEnd::Kind::Running) return;
  int status = 0;
  pid_t r;
  do {
    // With 0 this blocks until the end; with WNOHANG it returns 0 for a child still running, and
    // end_ stays as it is.
    r = ::waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) end_ = decode_status(status);
}

::testing::AssertionResult PtySession::wait_for(const std::function<bool(const PtySession&)>& ready,
                                                std::string_view what, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The condition is tried before any waiting, so a screen that is already right succeeds even
    // with a timeout of zero.
    if (ready(*this)) return ::testing::AssertionSuccess();
    int left = remaining_ms(deadline);
    // A false pump() ends the wait before the deadline, since the screen can no longer change.
    if (left == 0 || !pump(left)) {
      // One last look: the final bytes may have completed the screen.
      pump(0);
      if (ready(*this)) return ::testing::AssertionSuccess();
      // Collects the child if it has ended, so the message below can say how.
      reap(WNOHANG);
      return ::testing::AssertionFailure() << "timed out waiting for " << what
                                           << (master_eof_ ? " (the program's output ended)" : "")
                                           << "; process " << end_.describe() << "\n"
                                           << dump();
    }
  }
}

::testing::AssertionResult PtySession::wait_for_text(int row, int column, std::string_view text,
                                                     milliseconds timeout) {
  std::ostringstream what;
  what << '"' << text << "\" at row " << row << ", column " << column;
  return wait_for([&](const PtySession& s) { return s.text_at(row, column, text); }, what.str(),
                  timeout);
}

::testing::AssertionResult PtySession::wait_for_screen(const std::vector<std::string>& rows,
                                                       milliseconds timeout) {
  std::vector<std::string> expected;
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows_); ++r) {
    std::string line = r < rows.size() ? rows[r] : "";
    // Rows are padded to the full width because row_text() gives a blank for each empty cell. Rows
    // missing from the argument are expected to be blank.
    line.resize(static_cast<std::size_t>(columns_), ' ');
    expected.push_back(line);
  }
  auto result = wait_for([&](const PtySession& s) { return s.screen_rows() == expected; },
                         "the expected screen", timeout);
  if (result) return result;
  std::ostringstream diff;
  auto seen = screen_rows();
  for (std::size_t r = 0; r < expected.size(); ++r) {
    if (seen[r] != expected[r]) {
      diff << "row " << r + 1 << " expected |" << expected[r] << "|\n"
           << "row " << r + 1 << " seen     |" << seen[r] << "|\n";
    }
  }
  return result << "differences:\n" << diff.str();
}

::testing::AssertionResult PtySession::wait_for_input(int row, int column, milliseconds timeout) {
  std::ostringstream what;
  what << "a line input with the cursor visible at row " << row << ", column " << column;
  return wait_for(
      [&](const PtySession& s) {
        // Position alone would not do: a program that hides the cursor while drawing may pass
        // through this cell on its way.
        return s.cursor_visible() && s.cursor_row() == row && s.cursor_column() == column;
      },
      what.str(), timeout);
}

bool PtySession::quiet_for(milliseconds window) {
  auto before = output_.size();
  auto deadline = Clock::now() + window;
  // Runs through the whole window even if output came early, so later output is taken in too. An
  // ended output breaks off the loop and counts as quiet from then on.
  while (remaining_ms(deadline) > 0) {
    if (!pump(remaining_ms(deadline))) break;
  }
  return output_.size() == before;
}

std::string PtySession::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += cell(row, column).text;
  return text;
}

std::vector<std::string> PtySession::screen_rows() const {
  std::vector<std::string> result;
  for (int row = 1; row <= rows_; ++row) result.push_back(row_text(row));
  return result;
}

bool PtySession::text_at(int row, int column, std::string_view text) const {
  if (row < 1 || row > rows_ || column < 1) return false;
  // Keeps the text within the row: 4 bytes at column 78 of 80 give 77 + 4 = 81 and are refused.
  // `column - 1` serves below as a byte offset, which matches the column when the cells before it
  // hold one byte each.
  if (column - 1 + static_cast<int>(text.size()) > columns_) return false;
  return row_text(row).compare(static_cast<std::size_t>(column - 1), text.size(), text) == 0;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool PtySession::screen_contains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

CellView PtySession::cell(int row, int column) const {
  VTermScreenCell raw{};
  // Rows and columns count from 1 in this class and from 0 in libvterm.
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(screen_, pos, &raw);
  CellView view;
  // A cell never written to has no characters; a blank stands in for it so that the later columns
  // keep their place in row_text().
  if (raw.chars[0] == 0) {
    view.text = " ";
  } else {
    // A cell holds a base character and any combining marks, ended by 0 unless the array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
      append_utf8(view.text, raw.chars[i]);
    }
  }
  view.foreground = colour_of(screen_, raw.fg);
  view.background = colour_of(screen_, raw.bg);
  view.blink = raw.attrs.blink != 0;
  view.bold = raw.attrs.bold != 0;
  view.reverse = raw.attrs.reverse != 0;
  return view;
}

int PtySession::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

int PtySession::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

std::string PtySession::dump() const {
  std::ostringstream out;
  out << "screen " << columns_ << "x" << rows_ << ", cursor at row " << cursor_row() << ", column "
      << cursor_column() << (cursor_visible_ ? " (visible)" : " (hidden)") << "\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d |", row);
    out << label << row_text(row) << "|\n";
  }
  return out.str();
}

// Replays all output so far and returns the last state given to the mode, or nothing if it was not
// touched since the start or the last full reset. ESC [ ? 25 l followed by ESC [ ? 25 h gives
// true.
std::optional<bool> PtySession::dec_mode(int mode) const {
  std::optional<bool> state;
  for (const auto& csi : control_sequences(output_)) {
    if (csi.final == 'c' && csi.params.empty()) state.reset();
    if (csi.params.empty() || csi.params[0] != '?') continue;
    if (csi.final != 'h' && csi.final != 'l') continue;
    // One sequence may switch several modes, as in ?7;25h.
    for (int n : numbers(csi.params)) {
      if (n == mode) state = csi.final == 'h';
    }
  }
  return state;
}

::testing::AssertionResult PtySession::terminal_modes_restored() const {
  // Last state of each private mode the program touched; modes it never mentioned are absent and
  // so cannot fail the check.
  std::map<int, bool> modes;
  std::string region;  // parameters of the last DECSTBM
  bool region_set = false;
  for (const auto& csi : control_sequences(output_)) {
    if (csi.final == 'c' && csi.params.empty()) {
      modes.clear();
      region_set = false;
    } else if (!csi.params.empty() && csi.params[0] == '?' &&
               (csi.final == 'h' || csi.final == 'l')) {
      for (int n : numbers(csi.params)) modes[n] = csi.final == 'h';
    } else if (csi.final == 'r' && (csi.params.empty() || csi.params[0] != '?')) {
      region = csi.params;
      region_set = true;
    }
  }
  std::ostringstream problems;
  if (!cursor_visible_) problems << " the cursor is hidden;";
  for (const auto& [mode, on] : modes) {
    if (mode == 12) continue;  // cursor blink: either is normal
    // Autowrap (7) and the visible cursor (25) are normally on, the others off. A mode 1049 set
    // and never reset is thus reported as left set.
    bool normal = mode == 7 || mode == 25;
    if (on != normal) problems << " DEC mode " << mode << (on ? " left set;" : " left reset;");
  }
  if (region_set) {
    auto bounds = numbers(region);
    // The region is the full screen without parameters, or from row 0 or 1 to at least the last
    // row, or with the lower bound left out. On 24 rows "1;24" passes and "2;24" does not.
    bool full = bounds.empty() || (bounds.size() == 2 && bounds[0] <= 1 && bounds[1] >= rows_) ||
                (bounds.size() == 1 && bounds[0] <= 1);
    if (!full) problems << " scroll region left at \"" << region << "\";";
  }
  if (problems.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal not restored:" << problems.str();
}

void PtySession::resize(int columns, int rows) {
  // Output written for the old size is interpreted before the emulator changes its own.
  pump(0);
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // This makes the kernel send SIGWINCH, so it comes after vterm_set_size: the redraw that follows
  // then meets an emulator of the new size.
  if (master_ >= 0 && ioctl(master_, TIOCSWINSZ, &size) != 0) {
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
  }
}

void PtySession::kill(int signal) {
  // Signals the program, not the shell in front of it. Once end_ is set nothing is sent, as the
  // pid may have been given to another process.
  if (pid_ > 0 && end_.kind == ProcessEnd::Kind::Running) ::kill(job_, signal);
}

::testing::AssertionResult PtySession::wait_stopped(milliseconds timeout) {
  if (report_ < 0) return ::testing::AssertionFailure() << "no job control in this session";
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // poll skips entries with descriptor -1, so the second slot stays idle unless there is a
    // terminal to read.
    pollfd fds[2] = {{report_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (master_ >= 0 && !master_eof_) fds[1].fd = master_;
    const int left = remaining_ms(deadline);
    const int ready = ::poll(fds, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    // Output is drained while waiting, or a program with a full terminal could block before it
    // reaches its stop.
    if (fds[1].revents != 0) pump(0);
    if (fds[0].revents != 0) {
      char byte = 0;
      // If the job ends, the shell ends too and closes its end of the pipe; the read then fails,
      // which is how an end is told from a stop.
      if (read_fully(report_, &byte, 1) && byte == 'S') return ::testing::AssertionSuccess();
      reap(WNOHANG);
      return ::testing::AssertionFailure() << "the job ended instead; process " << end_.describe();
    }
    if (ready == 0 && left == 0) {
      return ::testing::AssertionFailure() << "timed out waiting for the job to stop\n" << dump();
    }
  }
}

void PtySession::foreground() {
  // The shell reads one byte per stop and ignores its value. Call this after wait_stopped(): a
  // byte sent earlier stays in the pipe and would continue the next stop at once.
  if (control_ < 0 || ::write(control_, "f", 1) != 1) ADD_FAILURE() << "no job-control shell";
}

int PtySession::open_slave(int flags) const {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal. The
  // caller closes the descriptor soon after use, because while one is open the master does not
  // report its end.
  return slave_name_.empty() ? -1 : ::open(slave_name_.c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

void PtySession::write_beside(std::string_view bytes) {
  // Going through the slave, the bytes arrive at the master mixed with the program's output, and
  // the next pump() puts them on the screen and into output_.
  const int fd = open_slave(O_WRONLY);
  if (fd < 0) {
    ADD_FAILURE() << "opening " << slave_name_ << ": " << std::strerror(errno);
    return;
  }
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "writing beside the program: " << std::strerror(errno);
  }
  ::close(fd);
}

bool PtySession::set_modes(const termios& modes) {
  const int fd = open_slave(O_RDWR);
  if (fd < 0) return false;
  // TCSANOW does not wait for pending output to drain; such a wait could not end while this thread
  // is not reading the master.
  const bool done = tcsetattr(fd, TCSANOW, &modes) == 0;
  ::close(fd);
  return done;
}

// Returns -1 when the terminal cannot be asked, which keeps a failure apart from an empty queue in
// wait_asleep().
int PtySession::unread_input() const {
  const int fd = open_slave(O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  int waiting = -1;
  if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
  ::close(fd);
  return waiting;
}

void PtySession::stall_output() {
  pump(0);
  // Set after the last pump(), and before the filling: from here pump() reads nothing, so the room
  // taken below is not freed again.
  stalled_ = true;
  const int fd = open_slave(O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    ADD_FAILURE() << "opening " << slave_name_ << ": " << std::strerror(errno);
    return;
  }
  // Large writes first, then single bytes for the last room. The kernel moves what was written
  // on towards the master's own buffer a moment later, which makes room again: filled once no
  // room comes back for a while.
  const std::string block(4096, '.');
  pollfd room{fd, POLLOUT, 0};
  do {
    for (std::size_t size : {block.size(), std::size_t{1}}) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    // Leaving the inner loops means a write failed; EAGAIN, a full terminal, is the expected
    // reason.
    if (errno != EAGAIN) ADD_FAILURE() << "filling the terminal: " << std::strerror(errno);
  } while (::poll(&room, 1, 100) > 0);
  ::close(fd);
}

::testing::AssertionResult PtySession::wait_asleep(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string state;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may contain some itself, so the last one counts.
    // In "12 (a) b) S 1" the state is two characters after it.
    const auto close_paren = all.rfind(')');
    state = close_paren == std::string::npos ? "gone" : all.substr(close_paren + 2, 1);
    // Sleeping alone could mean the program has not yet woken for its keys; an empty input queue
    // as well shows they were read.
    if (state == "S" && unread_input() == 0) return ::testing::AssertionSuccess();
    if (remaining_ms(deadline) == 0) break;
    // Polling no descriptor is a one-millisecond sleep between looks at the process.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 1);
  }
  return ::testing::AssertionFailure() << "the program is not asleep with its input read (state "
                                       << state << ", " << unread_input() << " bytes unread)";
}

void PtySession::send_apart(const std::vector<std::string_view>& keys,
                            std::chrono::microseconds gap) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The pause falls between keys, not before the first. A gap of 50000 microseconds becomes
    // 50,000,000 ns; it has to stay below one second, the limit of the nanoseconds field.
    if (i > 0) {
      const timespec pause{0, static_cast<long>(gap.count()) * 1000};
      ::nanosleep(&pause, nullptr);
    }
    send(keys[i]);
  }
}

ProcessEnd PtySession::type_until_exit(std::string_view keys, std::chrono::microseconds gap,
                                       milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const timespec pause{0, static_cast<long>(gap.count()) * 1000};
  // Types the keys round and round, so "ab" goes out as a, b, a, b. `keys` must not be empty,
  // since its size is the divisor. Each turn also drains the output, so the program does not block
  // on writing.
  for (std::size_t i = 0; end_.kind == ProcessEnd::Kind::Running && Clock::now() < deadline; ++i) {
    // Once the program has gone, nothing takes the keys: a failed write is no fault.
    [[maybe_unused]] const ssize_t n = ::write(master_, &keys[i % keys.size()], 1);
    pump(0);
    reap(WNOHANG);
    ::nanosleep(&pause, nullptr);
  }
  // The time left may be negative here; wait_exit() then takes it as zero and still looks once.
  return wait_exit(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

void PtySession::close_master() {
  // Closing the master hangs up the terminal, as when a window is closed. The -1 makes later calls
  // skip it.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

ProcessEnd PtySession::wait_exit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (end_.kind == ProcessEnd::Kind::Running && pid_ > 0) {
    // Output has to be watched along with the end: a program blocked on a full terminal would
    // never get to exit.
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {-1, POLLIN, 0}};
    // A terminal at its end is left out because poll would report it at once each time and the
    // loop would spin.
    if (master_ >= 0 && !master_eof_ && !stalled_) fds[1].fd = master_;
    int left = remaining_ms(deadline);
    int ready = ::poll(fds, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) pump(0);
    // A readable pidfd means the process has ended, so the blocking form returns straight away.
    if (fds[0].revents != 0) reap(0);
    if (ready == 0 && left == 0) break;
  }
  // What the program wrote before it ended is still in the terminal's buffer.
  while (end_.kind != ProcessEnd::Kind::Running && pump(0)) {
    // pump(0) returns true even when nothing was waiting, so this look is what ends the loop once
    // the buffer is empty.
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
  }
  if (end_.kind != ProcessEnd::Kind::Running && !told_checked_) {
    // Repeated calls after the end report a line that is too wide once only.
    told_checked_ = true;
    const std::string wide = lines_too_wide(cvrisk_lines(told_after_restore(output_)));
    if (!wide.empty()) ADD_FAILURE() << "lines told after the run are too wide:\n" << wide;
  }
  return end_;
}

// Opens the slave afresh, which works after the program has ended too, as long as the master is
// open. A snapshot that could not be taken keeps the validity it was constructed with.
TermiosSnapshot PtySession::termios_now() const {
  TermiosSnapshot snapshot;
  if (master_ < 0) return snapshot;
  const int fd = open_slave(O_RDWR | O_NONBLOCK);
  if (fd < 0) return snapshot;
  snapshot.valid = tcgetattr(fd, &snapshot.modes) == 0;
  ::close(fd);
  return snapshot;
}

long PtySession::cpu_ticks() const {
  if (pid_ <= 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return -1;
  // Starts after the command name, so spaces in it cannot shift the fields counted below.
  std::istringstream fields(all.substr(close_paren + 1));
  std::string field;
  long utime = 0, stime = 0;
  // After the command name: state is field 3, utime field 14, stime field 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long PtySession::context_switches() const {
  if (pid_ <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(job_) + "/status");
  long total = 0;
  bool seen = false;
  for (std::string line; std::getline(status, line);) {
    // rfind with position 0 tests for a prefix. The second name contains the first but does not
    // start with it, so both tests are needed for the sum.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::stol(line.substr(line.find(':') + 1));
      seen = true;
    }
  }
  // -1 tells a process whose counters could not be read from one that has made no switch.
  return seen ? total : -1;
}

PlainRun run_without_terminal(std::string binary, milliseconds timeout) {
  return run_command({std::move(binary)}, {}, timeout);
}

namespace {

// Standard input from /dev/null, or from a pipe fed `input` when there is one.
PlainRun run_with_input(std::vector<std::string> command_line, const std::string_view* input,
                        const std::vector<std::pair<std::string, std::string>>& environment,
                        milliseconds timeout) {
  PlainRun run;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // The input pipe does not block, so an input larger than the pipe gives a short or failed write;
  // nobody reads yet, and a blocking write would hang.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (input != nullptr && pipe2(in_pipe, O_CLOEXEC | O_NONBLOCK) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  // All of it in the pipe before the program starts: a program that stops reading early
  // leaves the rest unread rather than signalling the writer.
  if (input != nullptr) {
    const bool fits =
        ::write(in_pipe[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
    ::close(in_pipe[1]);
    if (!fits) {
      ADD_FAILURE() << "an input of " << input->size() << " bytes does not fit in a pipe";
      for (int fd : {in_pipe[0], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      return run;
    }
    // The flag belongs to the open pipe end and would follow it into the program, which expects
    // ordinary blocking input.
    fcntl(in_pipe[0], F_SETFL, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The copies made by dup2 lose close-on-exec, so the program keeps 0, 1 and 2 while the original
  // pipe ends close at the exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no controlling terminal to fall back on.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  auto strings = child_environment(environment);
  auto envp = pointers(strings);
  auto argv = pointers(command_line);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command_line.front().c_str(), &actions, &attributes, argv.data(),
                        envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    return run;
  }
  auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Both outputs are read side by side: draining one to its end first could leave the program
  // blocked on the other. End of file can come because the parent closed its writing ends above.
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && remaining_ms(deadline) > 0) {
    if (::poll(fds, 2, remaining_ms(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Closed outputs do not prove that the program has ended, so the rest of the deadline is spent
  // waiting for it. One that overstays is killed and collected, and run.end then stays as
  // constructed.
  int pidfd = open_pidfd(pid);
  pollfd exit_fd{pidfd, POLLIN, 0};
  int status = 0;
  if (pidfd >= 0 && ::poll(&exit_fd, 1, remaining_ms(deadline)) > 0 &&
      ::waitpid(pid, &status, 0) == pid) {
    run.end = decode_status(status);
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (pidfd >= 0) ::close(pidfd);
  return run;
}

// Every standard error of cvrisk's own that a test collects is held to the width.
PlainRun checked(PlainRun run, const std::string& program) {
  // The directory does not matter, only the file name: build/cvrisk is held to the width, /bin/sh
  // is not.
  if (std::filesystem::path(program).filename() == "cvrisk") {
    const std::string wide = lines_too_wide(run.err);
    if (!wide.empty()) ADD_FAILURE() << program << " wrote lines too wide:\n" << wide;
  }
  return run;
}

}  // namespace

PlainRun run_command(std::vector<std::string> command_line,
                     const std::vector<std::pair<std::string, std::string>>& environment,
                     milliseconds timeout) {
  // Copied first, because command_line is moved from in the call below.
  const std::string program = command_line.empty() ? "" : command_line[0];
  return checked(run_with_input(std::move(command_line), nullptr, environment, timeout), program);
}

PlainRun run_piped(std::vector<std::string> command_line, std::string_view input,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   milliseconds timeout) {
  const std::string program = command_line.empty() ? "" : command_line[0];
  // The address makes the input present even when it is empty: the program then reads end of file
  // from a pipe, not from /dev/null.
  return checked(run_with_input(std::move(command_line), &input, environment, timeout), program);
}

}  // namespace cvrisk::e2e
