// The harness itself, against a shell: if these fail, the program's tests mean nothing.
#include "e2e/pty_session.h"

#include <signal.h>

namespace cvrisk::e2e {
namespace {

TEST(PtySession, ReadsTheScreenAndSeesModesThatOutliveTheProcess) {
  SessionOptions small;
  small.columns = 40;
  small.rows = 10;
  PtySession shell(small, "/bin/sh");
  ASSERT_TRUE(shell.termios_before().valid);
  // Turning echo off outlives the shell, since the modes belong to the terminal. The printf clears
  // the echoed command, moves to row 3, column 5, prints in red (31, so palette index 1) and
  // leaves the cursor hidden.
  shell.send("PS1=; stty -echo; printf '\\033[2J\\033[3;5H\\033[31mred\\033[0m\\033[?25l'\r");
  ASSERT_TRUE(shell.wait_for_text(3, 5, "red"));
  EXPECT_EQ(shell.cell(3, 5).foreground.index, 1);
  EXPECT_TRUE(shell.wait_for([](const PtySession& s) { return !s.cursor_visible(); }, "hidden"));
  EXPECT_FALSE(shell.terminal_modes_restored());
  shell.send("exit\r");
  EXPECT_TRUE(shell.wait_exit().exited_with(0));
  auto after = shell.termios_now();
  ASSERT_TRUE(after.valid);
  EXPECT_FALSE(after == shell.termios_before()) << "echo off should be visible after the exit";
  EXPECT_EQ(shell.dec_mode(25), false);
}

TEST(PtySession, ResizeSignalsAndHangUp) {
  PtySession shell({}, "/bin/sh");
  // The quotes keep the echoed command from matching: it shows g''o, and only the shell's output
  // reads "go".
  shell.send("echo g''o\r");
  ASSERT_TRUE(shell.wait_for([](const PtySession& s) { return s.screen_contains("go "); }, "go"));
  shell.resize(60, 20);
  shell.send("stty size\r");
  // stty prints rows before columns, the reverse of the order resize takes them in.
  ASSERT_TRUE(
      shell.wait_for([](const PtySession& s) { return s.screen_contains("20 60"); }, "size"));
  EXPECT_EQ(shell.columns(), 60);
  EXPECT_EQ(shell.row_text(3).size(), 60u);
  EXPECT_GE(shell.cpu_ticks(), 0);
  // Closing the master side hangs up the terminal, and the shell dies of SIGHUP.
  shell.close_master();
  auto end = shell.wait_exit();
  EXPECT_EQ(end.kind, ProcessEnd::Kind::Signalled) << end.describe();
  EXPECT_EQ(end.signal, SIGHUP);
}

TEST(PtySession, PlainRunHasNoTerminal) {
  // With no terminal on its standard input, tty prints this line and exits with 1.
  auto run = run_without_terminal("/usr/bin/tty");
  EXPECT_TRUE(run.end.exited_with(1)) << run.end.describe();
  EXPECT_EQ(run.out, "not a tty\n");
}

}  // namespace
}  // namespace cvrisk::e2e
