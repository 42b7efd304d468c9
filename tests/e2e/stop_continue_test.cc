// Stop and continue under a job-control shell: the terminal handed back while the program is
// stopped, and taken again, with the whole screen drawn again, when it continues.
#include <signal.h>
#include <termios.h>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

SessionOptions under_job_control(bool background = false) {
  SessionOptions options;
  options.job_control = true;
  options.background = background;
  return options;
}

// What a shell does to the screen while the program is stopped.
::testing::AssertionResult shell_writes_on_the_screen(PtySession& session) {
  session.write_beside("\x1b[2J\x1b[H[1]+  Stopped    cvrisk\r\n$ fg\r\n");
  return session.wait_for_text(2, 1, "$ fg");
}

// A stop from outside at a line input (kill -TSTP): the shell's modes, a visible cursor and
// autowrap while stopped; after fg the run's modes, the screen as it was, and the answer goes
// on from the characters typed before the stop.
TEST(StopContinue, StopHandsTheTerminalBackAndContinueTakesItAgain) {
  PtySession session(under_job_control());
  ASSERT_TRUE(pass_opening(session));
  session.send("1");
  ASSERT_TRUE(session.wait_for_input(21, 43));
  const auto screen = session.screen_rows();
  const TermiosSnapshot running = session.termios_now();

  session.kill(SIGTSTP);
  ASSERT_TRUE(session.wait_stopped());
  EXPECT_TRUE(session.termios_now() == session.termios_before())
      << "while stopped " << session.termios_now().describe() << ", before "
      << session.termios_before().describe();
  EXPECT_TRUE(session.terminal_modes_restored());

  ASSERT_TRUE(shell_writes_on_the_screen(session));
  session.foreground();
  ASSERT_TRUE(session.wait_for_screen(screen));
  ASSERT_TRUE(session.wait_for_input(21, 43));
  EXPECT_TRUE(session.termios_now() == running) << session.termios_now().describe();
  EXPECT_EQ(session.dec_mode(7), false) << "autowrap off again";

  session.send("2");
  EXPECT_TRUE(session.wait_for_text(21, 40, "? 12 "));
  session.send(kEnter);
  EXPECT_TRUE(session.wait_for_text(6, 32, "ENTER HEREDITY RATING"));
}

// SIGSTOP cannot be caught: the terminal stays raw while stopped, and the shell puts its own
// modes back meanwhile. The continue applies the run's modes again and draws the screen again;
// keys typed while it was stopped are kept.
TEST(StopContinue, ContinueAfterSigstopAppliesTheModesAgainAndRedraws) {
  PtySession session(under_job_control());
  ASSERT_TRUE(pass_opening(session));
  const auto screen = session.screen_rows();
  const TermiosSnapshot running = session.termios_now();

  session.kill(SIGSTOP);
  ASSERT_TRUE(session.wait_stopped());
  ASSERT_TRUE(session.set_modes(session.termios_before().modes));
  ASSERT_TRUE(shell_writes_on_the_screen(session));
  session.send("4");
  session.foreground();
  ASSERT_TRUE(session.wait_for_input(21, 43));
  auto typed = screen;
  typed[20].replace(41, 1, "4");  // row 21, column 42
  EXPECT_TRUE(session.wait_for_screen(typed));
  EXPECT_TRUE(session.termios_now() == running) << session.termios_now().describe();
  session.send(kEnter);
  EXPECT_TRUE(session.wait_for_text(6, 32, "ENTER HEREDITY RATING"));
}

// `cvrisk &`: the first change of the terminal's modes stops the program (SIGTTOU) before it
// has sent or changed anything; `fg` then starts the run as usual.
TEST(StopContinue, StartInTheBackgroundWaitsForForeground) {
  PtySession session(under_job_control(true));
  ASSERT_TRUE(session.wait_stopped());
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(session.termios_now() == session.termios_before());
  session.foreground();
  EXPECT_TRUE(wait_for_title(session));
  session.send("x");
  EXPECT_TRUE(session.wait_for_text(23, 30, "Press any key to Continue"));
}

// The end of a run after a stop and continue still restores the terminal.
TEST(StopContinue, TheEndAfterAStopRestoresTheTerminal) {
  PtySession session(under_job_control());
  ASSERT_TRUE(wait_for_title(session));
  session.kill(SIGTSTP);
  ASSERT_TRUE(session.wait_stopped());
  session.foreground();
  ASSERT_TRUE(session.wait_for([](const PtySession& s) { return s.dec_mode(25) == false; },
                               "the cursor hidden again"));
  session.send(kBreakKey);
  session.send("x");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.termios_now() == session.termios_before());
  EXPECT_TRUE(session.terminal_modes_restored());
}

}  // namespace
}  // namespace cvrisk::e2e
