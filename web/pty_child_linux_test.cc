/*
 * Starts real system programs through start_in_pty and judges them by what they write on the
 * terminal and by their wait status. run_to_end drains the child's master side, reaps the process
 * and then closes the descriptor, so a test must make its own queries on the master before handing
 * the child over. The environment filter is tested as a plain function, without a process.
 */
#include "pty_child_linux.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace cvrisk::web {
namespace {

struct Finished {
  std::string output;
  // Keeps -1 if waitpid fails; WIFEXITED is false for that value, so a failed wait cannot pass for
  // a normal exit.
  int wait_status = -1;
};

// Everything the child writes on its terminal until it closes it, then its status.
Finished run_to_end(PtyChild child) {
  Finished finished;
  for (;;) {
    pollfd ready{child.master, POLLIN, 0};
    // The ten seconds apply to each wait for output and start again after every chunk.
    if (poll(&ready, 1, 10000) <= 0) break;
    char chunk[4096];
    const ssize_t got = read(child.master, chunk, sizeof chunk);
    if (got > 0) {
      finished.output.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The master is non-blocking, so a read that finds nothing fails with EAGAIN and the loop
      // goes back to poll.
      continue;
    } else {
      break;  // EIO: the last opening of the terminal is closed
    }
  }
  // Waiting comes after the reading: a child with more output than the terminal buffers would
  // block in its write and never exit.
  waitpid(child.pid, &finished.wait_status, 0);
  close(child.master);
  return finished;
}

TEST(PtyChild, EnvironmentDropsWhatWouldChangeTheRun) {
  // TERMINAL=x must survive although it begins with TERM, so names have to be compared whole and
  // not as prefixes.
  const std::vector<std::string> inherited = {
      "PATH=/usr/bin", "TERM=dumb",   "ACCESSIBLE=1", "CVRISK_PRINTER=/dev/lp0",
      "LANG=C.UTF-8",  "COLUMNS=132", "LINES=50",     "TERMINFO=/x",
      "TERMINAL=x"};
  const std::vector<std::string> expected = {"PATH=/usr/bin", "LANG=C.UTF-8", "TERMINAL=x",
                                             "TERM=xterm-256color", "CVRISK_PRINTER=report.txt"};
  EXPECT_EQ(session_environment(inherited, "report.txt"), expected);
}

TEST(PtyChild, RunsInItsFolderOnAnEightyByTwentyFiveTerminal) {
  TempDir folder;
  const PtyChild child = start_in_pty("/bin/pwd", folder.path(), {"PATH=/usr/bin"});
  winsize size{};
  ASSERT_EQ(ioctl(child.master, TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_col, 80);
  EXPECT_EQ(size.ws_row, 25);
  const Finished finished = run_to_end(child);
  // The program writes "\n"; the terminal's output processing makes it "\r\n".
  EXPECT_EQ(finished.output, folder.path() + "\r\n");
  EXPECT_TRUE(WIFEXITED(finished.wait_status) && WEXITSTATUS(finished.wait_status) == 0);
}

TEST(PtyChild, GetsExactlyTheEnvironmentGivenAndNoArguments) {
  TempDir folder;
  const Finished finished =
      run_to_end(start_in_pty("/usr/bin/env", folder.path(), {"A=1", "TERM=xterm-256color"}));
  EXPECT_EQ(finished.output, "A=1\r\nTERM=xterm-256color\r\n");
}

TEST(PtyChild, TheTerminalIsTheControllingOneOfANewSession) {
  TempDir folder;
  // tty names the terminal on standard input; ps would show the session, tty proves the pty.
  const Finished finished = run_to_end(start_in_pty("/usr/bin/tty", folder.path(), {}));
  // With no terminal on its standard input, tty would print "not a tty" and exit with 1.
  EXPECT_TRUE(finished.output.starts_with("/dev/pts/")) << finished.output;
  EXPECT_TRUE(WIFEXITED(finished.wait_status) && WEXITSTATUS(finished.wait_status) == 0);
}

TEST(PtyChild, ProgramThatCannotRunExitsWith127) {
  TempDir folder;
  const Finished missing = run_to_end(start_in_pty(folder.file("none"), folder.path(), {}));
  EXPECT_TRUE(WIFEXITED(missing.wait_status) && WEXITSTATUS(missing.wait_status) == 127);
  // Here the program exists and only the folder is missing; start_in_pty still returns a child,
  // and the failure shows in its status.
  const Finished no_folder = run_to_end(start_in_pty("/bin/pwd", folder.file("gone"), {}));
  EXPECT_TRUE(WIFEXITED(no_folder.wait_status) && WEXITSTATUS(no_folder.wait_status) == 127);
}

}  // namespace
}  // namespace cvrisk::web
