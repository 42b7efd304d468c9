// The ways a run ends besides the farewell: the break key, signals, hang-up, no terminal.
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

::testing::AssertionResult restored(const PtySession& s) {
  if (!(s.termios_now() == s.termios_before())) {
    return ::testing::AssertionFailure()
           << "terminal modes before " << s.termios_before().describe() << ", after "
           << s.termios_now().describe();
  }
  return s.terminal_modes_restored();
}

TEST(RunEnd, BreakKeyAtALineInputEndsTheRunAtOnceWithNoMessage) {
  PtySession session;
  ASSERT_TRUE(type_at_age_screen(session, "12"));
  const auto before = session.screen_rows();

  session.send(kBreakKey);
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(session.screen_rows(), before) << session.dump();
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(restored(session));
}

TEST(RunEnd, BreakKeyAtAKeyWaitActsOnTheNextKey) {
  PtySession session;
  ASSERT_TRUE(wait_for_title(session));
  const auto title = session.screen_rows();
  session.send(kBreakKey);
  // The break waits for the next key: nothing happens meanwhile.
  EXPECT_TRUE(session.quiet_for(milliseconds(200)));
  EXPECT_EQ(session.wait_exit(milliseconds(0)).kind, ProcessEnd::Kind::Running);
  session.send("x");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(session.screen_rows(), title) << "the key after the break must not continue";
  EXPECT_TRUE(restored(session));
}

TEST(RunEnd, CtrlCIsAnOrdinaryKey) {
  PtySession session;
  ASSERT_TRUE(session.wait_for_text(22, 28, "Press any key to Continue"));
  session.send("\x03");  // serves the title's key wait
  ASSERT_TRUE(session.wait_for_text(23, 30, "Press any key to Continue"));
  session.send("\x03");
  ASSERT_TRUE(session.wait_for_input(21, 42));
  session.send(
      "4\x03"
      "5");  // ignored by the line input
  ASSERT_TRUE(session.wait_for_input(21, 44));
  EXPECT_TRUE(session.text_at(21, 40, "? 45 "));
  session.send(kEnter);
  EXPECT_TRUE(session.wait_for_text(6, 32, "ENTER HEREDITY RATING"));
  EXPECT_EQ(session.wait_exit(milliseconds(0)).kind, ProcessEnd::Kind::Running);
}

TEST(RunEnd, TheModesItFoundComeBackNotSomeDefault) {
  SessionOptions options;
  options.adjust_modes = [](termios& modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL | IEXTEN);
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    modes.c_iflag |= IXANY;
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    modes.c_cc[VERASE] = 0x08;
    modes.c_cc[VINTR] = 0x07;
    modes.c_cc[VQUIT] = 0x1d;
    modes.c_cc[VMIN] = 4;
  };
  PtySession session(options);
  ASSERT_TRUE(pass_opening(session));
  ASSERT_TRUE(answer_ratings(session, kModerateRatings));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
  ASSERT_TRUE(answer(session, kAnotherAnswer, "NO"));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.screen_contains("HAVE A GOOD DAY !"));
  EXPECT_TRUE(restored(session));
}

// SIGTERM and SIGHUP ask the run to end; SIGQUIT and SIGINT from outside are break requests,
// which a line input serves at once: status 0. Every other signal whose default action ends the
// process puts the terminal back and then ends it by that default action, so the parent sees
// the real cause.
TEST(RunEnd, SignalsAtALineInputRestoreTheTerminal) {
  const std::vector<int> run_ends = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
  const std::vector<int> deaths = {SIGUSR1,   SIGUSR2,  SIGALRM,      SIGXCPU,      SIGVTALRM,
                                   SIGPROF,   SIGIO,    SIGPWR,       SIGSYS,       SIGTRAP,
                                   SIGSTKFLT, SIGSEGV,  SIGABRT,      SIGBUS,       SIGFPE,
                                   SIGILL,    SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX};
  for (const auto* list : {&run_ends, &deaths}) {
    for (int signal : *list) {
      SCOPED_TRACE(strsignal(signal));
      PtySession session;
      ASSERT_TRUE(pass_opening(session));
      session.kill(signal);
      auto end = session.wait_exit();
      if (list == &run_ends) {
        EXPECT_TRUE(end.exited_with(0)) << end.describe();
      } else {
        EXPECT_EQ(end.kind, ProcessEnd::Kind::Signalled) << end.describe();
        EXPECT_EQ(end.signal, signal) << end.describe();
      }
      EXPECT_TRUE(restored(session));
    }
  }
}

TEST(RunEnd, HangUpEndsTheProcess) {
  for (bool at_line_input : {false, true}) {
    SCOPED_TRACE(at_line_input ? "at a line input" : "at a key wait");
    PtySession session;
    ASSERT_TRUE(session.wait_for_text(22, 28, "Press any key to Continue"));
    if (at_line_input) {
      ASSERT_TRUE(pass_opening(session));
    }
    session.close_master();
    auto end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
  }
}

TEST(RunEnd, WaitingTakesNoProcessorTime) {
  PtySession session;
  ASSERT_TRUE(wait_for_title(session));
  // One tick of slack: the kernel charges time in whole ticks, and the drawing just before
  // the window may complete one.
  long ticks = session.cpu_ticks();
  long switches = session.context_switches();
  EXPECT_TRUE(session.quiet_for(milliseconds(1000)));
  EXPECT_LE(session.cpu_ticks() - ticks, 1) << "while waiting for a key";
  // A blocked wait does not wake up at all; a polling loop would wake many times a second.
  EXPECT_LE(session.context_switches() - switches, 2) << "while waiting for a key";

  ASSERT_TRUE(pass_opening(session));
  ticks = session.cpu_ticks();
  switches = session.context_switches();
  EXPECT_TRUE(session.quiet_for(milliseconds(1000)));
  EXPECT_LE(session.cpu_ticks() - ticks, 1) << "while waiting for a line";
  EXPECT_LE(session.context_switches() - switches, 2) << "while waiting for a line";
}

// A write past the file-size limit must not end the run: SIGXFSZ is no way out.
TEST(RunEnd, FileSizeSignalIsIgnored) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  session.kill(SIGXFSZ);
  session.send("4");
  EXPECT_TRUE(session.wait_for_input(21, 43));
  EXPECT_EQ(session.wait_exit(milliseconds(0)).kind, ProcessEnd::Kind::Running);
}

// Keys typed after the last answer stay unread when the run ends; a shell must never get them.
TEST(RunEnd, KeysTypedAheadOfTheEndNeverReachTheShell) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  ASSERT_TRUE(answer_ratings(session, kModerateRatings));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
  ASSERT_TRUE(session.wait_for_input(kAnotherAnswer.row, kAnotherAnswer.column));
  // More than one read takes: the rest is still in the terminal's queue at the end. Under the
  // 2048 bytes that one write to a terminal carries at most, so that no key arrives after the
  // end, when it would rightly be the shell's.
  std::string keys = "NO\r";
  while (keys.size() + 17 < 2000) keys += "echo typed ahead\r";
  session.send(keys);
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.screen_contains("HAVE A GOOD DAY !"));
  EXPECT_EQ(session.unread_input(), 0);
  EXPECT_TRUE(restored(session));
}

// A parent that leaves the run's signals blocked must not disarm the break key or SIGTERM.
TEST(RunEnd, AnInheritedBlockedMaskDoesNotDisarmTheBreakOrTheEnd) {
  SessionOptions options;
  options.blocked_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
  for (bool break_key : {true, false}) {
    SCOPED_TRACE(break_key ? "the break key" : "SIGTERM");
    PtySession session(options);
    ASSERT_TRUE(pass_opening(session));
    if (break_key) {
      session.send(kBreakKey);
    } else {
      session.kill(SIGTERM);
    }
    auto end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_TRUE(restored(session));
  }
}

// A terminal that takes no output (nobody reads it, as over a stalled link) must not keep the
// process alive: the frame being written is given up and what the restore cannot send is
// dropped. Each end comes while the introduction's frame waits for room.
TEST(RunEnd, AStalledTerminalDoesNotHoldUpTheEnd) {
  struct Case {
    const char* what;
    int signal;  // 0: the break key, and a key for the key wait to act on it
    bool killed;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"the break key", 0, false},
      {"SIGSEGV from outside", SIGSEGV, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session;
    ASSERT_TRUE(wait_for_title(session));
    session.stall_output();
    session.send("x");
    ASSERT_TRUE(session.wait_asleep());
    if (c.signal != 0) {
      session.kill(c.signal);
    } else {
      session.send(std::string(kBreakKey) + "x");
    }
    auto end = session.wait_exit(milliseconds(1000));
    if (c.killed) {
      EXPECT_EQ(end.kind, ProcessEnd::Kind::Signalled) << end.describe();
      EXPECT_EQ(end.signal, c.signal) << end.describe();
    } else {
      EXPECT_TRUE(end.exited_with(0)) << end.describe();
    }
    EXPECT_TRUE(session.termios_now() == session.termios_before());
  }
}

// Keys pressed as the run ends must never kill it: two break keys just after the last answer,
// or typing on past the farewell, where Ctrl+C and Ctrl+\\ become the shell's signal keys again
// once the terminal is put back. The moment varies from run to run, so each way is tried often.
constexpr int kEndRaceRuns = 50;

// Runs the dialogue to its last question, then gives the last answer with `finish`, which ends
// with the process; counts the runs that did not exit with 0.
::testing::AssertionResult every_run_exits_with_zero(
    const std::function<ProcessEnd(PtySession&)>& finish) {
  int failed = 0;
  std::string first_failure;
  for (int run = 0; run < kEndRaceRuns; ++run) {
    PtySession session;
    if (auto title = wait_for_title(session); !title) return title;
    std::string keys = "xx";
    for (const std::string& rating : kModerateRatings) keys += rating + "\r";
    session.send(keys + "NO\r");
    if (auto asked = session.wait_for_input(kAnotherAnswer.row, kAnotherAnswer.column); !asked) {
      return asked;
    }
    const ProcessEnd end = finish(session);
    if (!end.exited_with(0) && failed++ == 0) first_failure = end.describe();
  }
  if (failed == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failed << " of " << kEndRaceRuns
                                       << " runs did not exit with 0; the first " << first_failure;
}

TEST(RunEnd, TwoBreakKeysJustAfterTheLastAnswerNeverKillIt) {
  EXPECT_TRUE(every_run_exits_with_zero([](PtySession& session) {
    session.send_apart({"NO\r", kBreakKey, kBreakKey}, std::chrono::microseconds(300));
    return session.wait_exit();
  }));
}

TEST(RunEnd, TypingOnPastTheFarewellNeverKillsIt) {
  EXPECT_TRUE(every_run_exits_with_zero([](PtySession& session) {
    session.send("NO\r");
    return session.type_until_exit("\x03\x1cq\r", std::chrono::microseconds(100));
  }));
}

// The shell's prompt must start on a line of its own. An error line and an answer cut short by
// the break or SIGTERM end with the cursor after them: the run adds a line end below what it
// showed. The farewell ends its own line, and a cursor already at the start of a row (SIGTERM
// at the title) needs none, so nothing is added after them.
TEST(RunEnd, TheShellPromptStartsOnALineOfItsOwn) {
  struct Case {
    const char* what;
    std::function<::testing::AssertionResult(PtySession&)> to_the_end;
    int prompt_row;  // where the cursor stands at column 1 after the end
  };
  const Case cases[] = {
      {"an error line",
       [](PtySession& s) {
         if (auto typed = type_at_age_screen(s, "1E39"); !typed) return typed;
         s.send(kEnter);
         return s.wait_for_text(23, 1, "Error 6  at pgm-ctr: 210 ");
       },
       24},
      {"a break in the middle of an answer",
       [](PtySession& s) {
         if (auto typed = type_at_age_screen(s, "4"); !typed) return typed;
         s.send(kBreakKey);
         return ::testing::AssertionSuccess();
       },
       22},
      {"SIGTERM in the middle of an answer",
       [](PtySession& s) {
         if (auto typed = type_at_age_screen(s, "4"); !typed) return typed;
         s.kill(SIGTERM);
         return ::testing::AssertionSuccess();
       },
       22},
      // The cursor was parked at the start of row 23, and the restore leaves it there.
      {"SIGTERM at the title",
       [](PtySession& s) {
         if (auto title = wait_for_title(s); !title) return title;
         s.kill(SIGTERM);
         return ::testing::AssertionSuccess();
       },
       23},
      {"the farewell",
       [](PtySession& s) {
         if (auto ran = run_to_result(s, kModerateRatings); !ran) return ran;
         if (auto answered = answer(s, kReportAnswer, "NO"); !answered) return answered;
         if (auto answered = answer(s, kAnotherAnswer, "NO"); !answered) return answered;
         return s.wait_for_text(22, 34, "HAVE A GOOD DAY !");
       },
       23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session;
    ASSERT_TRUE(c.to_the_end(session));
    const auto shown = session.screen_rows();
    auto end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(session.screen_rows(), shown) << session.dump();
    EXPECT_EQ(session.cursor_row(), c.prompt_row) << session.dump();
    EXPECT_EQ(session.cursor_column(), 1) << session.dump();
    if (c.prompt_row != 23) {
      EXPECT_TRUE(session.output().ends_with("\n"));
    }
    EXPECT_TRUE(restored(session));
  }
}

TEST(RunEnd, WithoutATerminalOneLineOnStandardErrorAndStatusOne) {
  auto run = run_without_terminal();
  EXPECT_TRUE(run.end.exited_with(1)) << run.end.describe();
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

}  // namespace
}  // namespace cvrisk::e2e
