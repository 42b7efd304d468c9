#include "terminal/terminal_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace cvrisk {
namespace {

// The restore that every way out of a run must send, from the xterm entry: the part of cnorm
// that undoes civis (DECTCEM set), smam (DECAWM set) and the SGR 0 of sgr0.
constexpr const char* kRestoreBytes = "\x1b[?25h\x1b[?7h\x1b[m";

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal whose slave side the terminal under test runs on; the test plays the
// user and the screen on the master side.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  std::unique_ptr<PosixTerminal> open_terminal() {
    auto opened = PosixTerminal::open(slave_, slave_, "xterm", signals_);
    EXPECT_TRUE(opened.terminal) << opened.error;
    return std::move(opened.terminal);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the terminal has sent so far, waiting up to two seconds for `until` to show.
  std::string output(const std::string& until = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(master_, buffer, sizeof buffer)) > 0)
        received_.append(buffer, static_cast<std::size_t>(n));
      if (received_.find(until) != std::string::npos) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd fd{master_, POLLIN, 0};
      poll(&fd, 1, 50);
    }
    std::string all;
    all.swap(received_);
    return all;
  }

  Key next_key(PosixTerminal& terminal) {
    EXPECT_EQ(terminal.wait(false), TerminalPort::Wake::KeyWaiting);
    return terminal.take_key();
  }

  PosixSignals signals_;
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  std::string received_;
};

TEST_F(PtyTest, RawModesWhileOpenAndEverythingPutBackAfter) {
  {
    auto terminal = open_terminal();
    ASSERT_TRUE(terminal);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    for (tcflag_t flag : std::initializer_list<tcflag_t>{IGNBRK, BRKINT, PARMRK, ISTRIP, INLCR,
                                                         IGNCR, ICRNL, IXON, IXOFF}) {
      EXPECT_EQ(modes.c_iflag & flag, 0u) << "input flag " << flag;
    }
    EXPECT_EQ(modes.c_oflag & OPOST, 0u);
    EXPECT_EQ(modes.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(modes.c_cflag & PARENB, 0u);
    for (tcflag_t flag : std::initializer_list<tcflag_t>{ECHO, ECHONL, ICANON, IEXTEN}) {
      EXPECT_EQ(modes.c_lflag & flag, 0u) << "local flag " << flag;
    }
    EXPECT_NE(modes.c_lflag & ISIG, 0u);
    EXPECT_NE(modes.c_lflag & NOFLSH, 0u);
    EXPECT_EQ(modes.c_cc[VINTR], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VQUIT], 0x1c);
    EXPECT_EQ(modes.c_cc[VMIN], 1);
    EXPECT_EQ(modes.c_cc[VTIME], 0);
    EXPECT_EQ(fcntl(slave_, F_GETFL) & O_NONBLOCK, 0);
    // Nothing is cleared or drawn at the start: autowrap off and the cursor hidden, no more.
    EXPECT_EQ(output("\x1b[?25l"), "\x1b[?7l\x1b[?25l");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(same_modes(after, original_));
  EXPECT_EQ(output(kRestoreBytes), kRestoreBytes);
}

// The start and the restore come from the terminal's own entry; what it lacks is not done.
TEST_F(PtyTest, StartAndRestoreAreTheEntrysOwnAndOnlyWhatItHas) {
  const struct {
    const char* term;
    const char* start;
    const char* restore;
  } cases[] = {
      // civis also sets the cursor's size, which cnorm puts back whole.
      {"linux", "\x1b[?7l\x1b[?25l\x1b[?1c", "\x1b[?25h\x1b[?0c\x1b[?7h\x1b[m"},
      // Neither hides the cursor nor switches autowrap: only the attributes are put back.
      {"ansi", "", "\x1b[m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    {
      auto opened = PosixTerminal::open(slave_, slave_, c.term, signals_);
      ASSERT_TRUE(opened.terminal) << opened.error;
      EXPECT_EQ(output(), c.start);
    }
    EXPECT_EQ(output(c.restore), c.restore);
  }
}

// Without TERM nothing says the terminal understands escape sequences; the line says why.
TEST_F(PtyTest, UnsetTerminalTypeIsRefusedWithItsOwnReasonAndTheModesUntouched) {
  const auto opened = PosixTerminal::open(slave_, slave_, nullptr, signals_);
  EXPECT_EQ(opened.terminal, nullptr);
  EXPECT_EQ(opened.error, "TERM is not set, so the terminal type is unknown");
  termios modes{};
  ASSERT_EQ(tcgetattr(slave_, &modes), 0);
  EXPECT_TRUE(same_modes(modes, original_));
  EXPECT_EQ(output(), "");
}

TEST_F(PtyTest, KeysComeInOrderAndControlKeysAreOrdinaryKeys) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  type("a\x03\x1a\x13\x11\x1b[D\r");
  EXPECT_EQ(next_key(*terminal), (Key{'a', 0}));
  EXPECT_EQ(next_key(*terminal), (Key{3, 0}));
  EXPECT_EQ(next_key(*terminal), (Key{26, 0}));
  EXPECT_EQ(next_key(*terminal), (Key{19, 0})) << "Ctrl+S must not stop the output";
  EXPECT_EQ(next_key(*terminal), (Key{17, 0}));
  EXPECT_EQ(next_key(*terminal), (Key{0, kExtendedLeftArrow}));
  EXPECT_EQ(next_key(*terminal), (Key{kKeyEnter, 0})) << "carriage return must not become 10";

  // A lone ESC is Esc once the rest of a sequence has had time to come.
  type("\x1b");
  EXPECT_EQ(next_key(*terminal), (Key{kKeyEsc, 0}));
}

TEST_F(PtyTest, DiscardDropsBytesNotYetRead) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  type("a");
  EXPECT_EQ(next_key(*terminal), (Key{'a', 0}));
  type("bc\x1b");
  pollfd fd{slave_, POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, 2000), 1);
  terminal->discard_type_ahead();
  type("x");
  EXPECT_EQ(next_key(*terminal), (Key{'x', 0}));
}

TEST_F(PtyTest, BreakSignalsWakeOnlyAWaitThatAsksForIt) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  for (int signal_number : {SIGQUIT, SIGINT}) {
    raise(signal_number);
    EXPECT_TRUE(terminal->break_pending());
    EXPECT_EQ(terminal->wait(true), TerminalPort::Wake::BreakRequested);
    type("k");
    EXPECT_EQ(next_key(*terminal), (Key{'k', 0})) << "the break is no key";
    terminal->clear_break();
    EXPECT_FALSE(terminal->break_pending());
  }
}

TEST_F(PtyTest, ClosedTerminalEndsTheWait) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  close(master_);
  master_ = -1;
  alarm(10);  // a wait that spins on the hang-up would otherwise never return
  EXPECT_EQ(terminal->wait(false), TerminalPort::Wake::Ended);
  EXPECT_EQ(terminal->wait(true), TerminalPort::Wake::Ended);
  alarm(0);
}

TEST_F(PtyTest, ResizeRedrawsInFullOrShowsTheNotice) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  Screen screen;
  screen.clear();
  screen.cell(3, 5).character = 'Q';
  terminal->present(screen);
  output("Q");

  auto resize = [&](unsigned short rows, unsigned short columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
    raise(SIGWINCH);  // the pty is not our controlling terminal, so the kernel sends none
    type("k");
    next_key(*terminal);
  };
  resize(20, 70);
  const std::string notice = output("24 rows");
  EXPECT_NE(notice.find("Please make the window at least 80 columns by 24 rows"),
            std::string::npos);
  EXPECT_EQ(notice.find('Q'), std::string::npos);

  resize(30, 100);
  const std::string redrawn = output("Q\x1b[H");
  EXPECT_NE(redrawn.find("\x1b[2J\x1b[3;5HQ"), std::string::npos);
}

// A continue after a stop that the handler never saw (SIGSTOP) applies the run's modes again
// over whatever the shell left, and the next wait draws the whole screen again.
TEST_F(PtyTest, ContinueAppliesTheModesAgainAndRedrawsEverything) {
  auto terminal = open_terminal();
  ASSERT_TRUE(terminal);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  Screen screen;
  screen.clear();
  screen.cell(3, 5).character = 'Q';
  terminal->present(screen);
  output("Q");

  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);  // what a shell does meanwhile
  raise(SIGCONT);
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_TRUE(same_modes(now, raw));
  type("k");
  EXPECT_EQ(next_key(*terminal), (Key{'k', 0}));
  const std::string again = output("Q");
  const auto modes = again.find("\x1b[?7l\x1b[?25l");
  const auto erase = again.find("\x1b[2J");
  EXPECT_NE(modes, std::string::npos) << "autowrap off and the cursor hidden again";
  ASSERT_NE(erase, std::string::npos);
  EXPECT_NE(again.find('Q', erase), std::string::npos);
}

// A stop in a child with a process group of its own (so that the stop is not dropped): the
// keys still unread at the stop are kept out of the shell's reach, the modes are the shell's
// while stopped, and after the continue those keys come first, in order.
TEST_F(PtyTest, StopKeepsTheUnreadKeysAndPutsBackTheModesMeanwhile) {
  type("ab");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    auto terminal = PosixTerminal::open(slave_, slave_, "xterm", signals_).terminal;
    if (!terminal) _exit(2);
    raise(SIGTSTP);
    for (const char expected : std::string_view("abc")) {
      if (terminal->wait(false) != TerminalPort::Wake::KeyWaiting) _exit(3);
      if (terminal->take_key() != Key{static_cast<unsigned char>(expected), 0}) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  termios stopped{};
  ASSERT_EQ(tcgetattr(slave_, &stopped), 0);
  EXPECT_TRUE(same_modes(stopped, original_));
  int unread = -1;
  ASSERT_EQ(ioctl(slave_, FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0) << "a shell would read the keys typed for the run";
  // The keys typed before the open were echoed by the modes of that moment.
  EXPECT_NE(output(kRestoreBytes).find(std::string("\x1b[?7l\x1b[?25l") + kRestoreBytes),
            std::string::npos);

  type("c");
  ASSERT_EQ(kill(child, SIGCONT), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(output("\x1b[?25l").find("\x1b[?7l\x1b[?25l"), std::string::npos)
      << "the run's modes again";
}

// A fatal signal in a child that runs the terminal on the pty: the modes and the cursor must
// come back before the child dies of that signal.
TEST_F(PtyTest, FatalSignalRestoresTheTerminalAndStillKillsTheProcess) {
  for (int signal_number : {SIGSEGV, SIGABRT, SIGFPE, SIGUSR1, SIGXCPU, SIGRTMIN}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto terminal = PosixTerminal::open(slave_, slave_, "xterm", signals_).terminal;
      if (!terminal) _exit(2);
      if (signal_number == SIGABRT) std::abort();
      raise(signal_number);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(same_modes(after, original_)) << "signal " << signal_number;
    EXPECT_EQ(output(kRestoreBytes), std::string("\x1b[?7l\x1b[?25l") + kRestoreBytes);
  }
}

// The way out of an impossible failure: the terminal back first, then one line and status 1.
TEST_F(PtyTest, FatalErrorRestoresTheTerminalAndWritesOneLine) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    auto terminal = PosixTerminal::open(slave_, slave_, "xterm", signals_).terminal;
    if (!terminal) _exit(2);
    errno = EINVAL;
    fatal_error("sigaction");
  }
  close(err_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  char text[256] = {};
  const ssize_t n = read(err_pipe[0], text, sizeof text - 1);
  close(err_pipe[0]);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0),
            "cvrisk: sigaction failed: Invalid argument\n");
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(same_modes(after, original_));
  EXPECT_EQ(output(kRestoreBytes), std::string("\x1b[?7l\x1b[?25l") + kRestoreBytes);
}

TEST(PosixTerminalOpen, RefusesWhatIsNoTerminalAndTouchesNothing) {
  PosixSignals signals;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto opened = PosixTerminal::open(fds[0], fds[1], "xterm", signals);
  EXPECT_EQ(opened.terminal, nullptr);
  EXPECT_EQ(opened.error, "standard input and output must be a terminal, unless --plain is given");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace cvrisk
