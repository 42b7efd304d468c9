// The typed report through a print command (CVRISK_PRINTER='|lp -d QUEUE'), against a CUPS
// scheduler of the test's own.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "e2e/cups_server.h"
#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "e2e/report_steps.h"

namespace cvrisk::e2e {
namespace {

const std::string kQueue = "capture";
constexpr const char* kTold = "cvrisk: printer command: ";
// Waits that include the command's own time-out of 10 seconds.
constexpr milliseconds kPastTheTimeout{30000};

// The error line that stops the report: at a byte (420), a line break (421) or the end of the
// copy (422), depending on how far the copy got before the command's end was seen.
::testing::AssertionResult stopped_with(const PtySession& session, int error) {
  const std::string row = session.row_text(16);
  for (const char* where : {"420 ", "421 ", "422 "}) {
    std::string line = "Error " + std::to_string(error) + "  at pgm-ctr: " + where;
    line.resize(80, ' ');
    if (row == line) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no error " << error << " line on row 16\n"
                                       << session.dump();
}

// What follows the command's messages after a failure, two lines as the terminal shows them.
const std::string kHint =
    "cvrisk: lpstat -p -d lists the printers\r\n"
    "cvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)";

// The report, YES to another copy, NO twice: the run ends with status 0 and the queue has
// completed two jobs of exactly the report's bytes.
::testing::AssertionResult print_two_copies(PtySession& session, const CupsServer& cups) {
  if (auto r = request_report(session); !r) return r;
  if (auto r = session.wait_for_screen(screen_with(with(kNameEntry, kCopyQuestion))); !r) return r;
  if (auto r = answer(session, kCopyAnswer, "YES"); !r) return r;
  if (auto r = answer(session, kCopyAnswer, "NO"); !r) return r;
  if (auto r = answer(session, kAnotherAnswer, "NO"); !r) return r;
  if (const ProcessEnd end = session.wait_exit(); !end.exited_with(0)) {
    return ::testing::AssertionFailure() << end.describe();
  }
  std::vector<std::string> jobs;
  if (auto r = cups.wait_for_jobs(kQueue, 2, jobs); !r) return r;
  if (jobs != std::vector<std::string>{report_bytes(), report_bytes()}) {
    return ::testing::AssertionFailure() << "the jobs are not two copies of the report";
  }
  return ::testing::AssertionSuccess();
}

TEST(PrintCommand, TwoCopiesAreTwoCompletedCupsJobsOfExactlyTheirBytes) {
  CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.add_queue(kQueue));
  PtySession session(cups.printing_with("lp -d " + kQueue));
  ASSERT_TRUE(print_two_copies(session, cups));
  // lp's "request id is ..." goes to its standard output, which is thrown away for a command
  // of the user's own.
  EXPECT_EQ(session.output().find("request id"), std::string::npos);
  EXPECT_EQ(session.output().find(kTold), std::string::npos);
  EXPECT_TRUE(told_after_the_run(session, "cvrisk: 2 copies sent to '|lp -d capture'"));
}

// CVRISK_PRINTER unset and no parallel printer: the spooler's default queue, with margins, and
// the run says where the copies went in the spooler's own words.
TEST(PrintCommand, TheDefaultQueueGetsMarginsAndTheRunTellsItsRequestIds) {
  if (::access("/dev/lp0", F_OK) == 0) GTEST_SKIP() << "/dev/lp0 is tried first here";
  CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.add_queue(kQueue));
  ASSERT_TRUE(cups.set_default(kQueue));
  SessionOptions options;
  for (const auto& [name, value] : cups.client_environment()) {
    if (value.empty()) {
      options.unset.push_back(name);
    } else {
      options.environment.emplace_back(name, value);
    }
  }
  PtySession session(options);
  ASSERT_TRUE(print_two_copies(session, cups));
  for (const std::string& job_options : cups.job_options(kQueue)) {
    EXPECT_NE(job_options.find("page-left=36"), std::string::npos) << job_options;
    EXPECT_NE(job_options.find("page-top=36"), std::string::npos) << job_options;
  }
  EXPECT_TRUE(told_after_the_run(
      session, "cvrisk: 2 copies sent to the default printer (request ids capture-1, capture-2)"));
}

struct CommandFailure {
  const char* what;
  enum class Queue { None, Missing, Rejecting } queue;
  std::string command;
  int error;
  std::string message;  // "" when the command says nothing
};

void PrintTo(const CommandFailure& c, std::ostream* out) { *out << c.what; }

class PrintCommandFailure : public ::testing::TestWithParam<CommandFailure> {};

TEST_P(PrintCommandFailure, StopsBelowTheNoticeAndTellsWhatTheCommandSaid) {
  const auto& c = GetParam();
  CupsServer* cups = nullptr;
  std::optional<CupsServer> server;
  if (c.queue != CommandFailure::Queue::None) {
    cups = &server.emplace();
    ASSERT_TRUE(cups->running());
  }
  if (c.queue == CommandFailure::Queue::Rejecting) {
    ASSERT_TRUE(cups->add_queue(kQueue));
    ASSERT_TRUE(cups->reject_jobs(kQueue));
  }
  PtySession session(cups != nullptr ? cups->printing_with(c.command)
                                     : printing_to("|" + c.command));
  ASSERT_TRUE(request_report(session));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(stopped_with(session, c.error));
  EXPECT_TRUE(session.terminal_modes_restored());
  if (c.message.empty()) {
    EXPECT_EQ(session.output().find(kTold), std::string::npos);
  } else {
    EXPECT_TRUE(told_after_the_run(session, kTold + c.message));
  }
  EXPECT_TRUE(told_after_the_run(session, kHint));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PrintCommandFailure,
    ::testing::Values(
        CommandFailure{"UnknownQueue", CommandFailure::Queue::Missing, "lp -d no-such-queue", 24,
                       "lp: Error - The printer or class does not exist."},
        CommandFailure{"RejectingQueue", CommandFailure::Queue::Rejecting, "lp -d " + kQueue, 24,
                       "lp: Destination \"" + kQueue + "\" is not accepting jobs."},
        CommandFailure{"NotFound", CommandFailure::Queue::None, "/no/such/print-command", 24,
                       "sh: 1: /no/such/print-command: not found"},
        // Exits cleanly after 100 bytes: the rest of the copy is lost.
        CommandFailure{"ExitsEarly", CommandFailure::Queue::None, "head -c 100 >/dev/null", 57,
                       ""}),
    [](const auto& test) { return std::string(test.param.what); });

// Whether the process is gone, or a zombie that init has yet to reap.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
}

pid_t pid_in(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// The command's own note that it got this far: no output on the terminal tells it.
::testing::AssertionResult wait_for_pid_in(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
  while (pid_in(path) <= 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "the command did not write " << path;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return ::testing::AssertionSuccess();
}

TEST(PrintCommand, CommandThatNeverReadsTimesOutAndIsEnded) {
  TempDir dir;
  const std::string pid_file = dir.file("pid");
  PtySession session(printing_to("|echo $$ > " + pid_file + "; exec sleep 60"));
  ASSERT_TRUE(request_report(session));
  // The whole copy fits in the pipe; the wait is for the command's exit.
  auto end = session.wait_exit(kPastTheTimeout);
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(top_rows(session.screen_rows()),
            top_rows(screen_with(with(kNameEntry, {{16, 1, "Error 24  at pgm-ctr: 422 "}}))))
      << session.dump();
  EXPECT_TRUE(told_after_the_run(session, kHint));
  const pid_t pid = pid_in(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid));
}

TEST(PrintCommand, BlanksBeforeTheBarAreSkipped) {
  TempDir dir;
  const std::string printed = dir.file("printed");
  PtySession session(printing_to(" \t|cat >" + printed, dir.path()));
  ASSERT_TRUE(request_report(session));
  ASSERT_TRUE(no_more_and_exit(session));
  EXPECT_EQ(read_file(printed), report_bytes());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no other file";
}

// What the command writes on standard error reaches the terminal with its control characters
// escaped: it cannot clear the screen or do anything else to it.
TEST(PrintCommand, NoControlCharacterOfTheCommandsMessagesReachesTheTerminal) {
  PtySession session(
      printing_to("|printf '\\033[2J\\033]0;title\\007gone\\n' >&2; cat >/dev/null"));
  ASSERT_TRUE(request_report(session));
  ASSERT_TRUE(no_more_and_exit(session));
  EXPECT_TRUE(told_after_the_run(session, std::string(kTold) + "\\x1b[2J\\x1b]0;title\\x07gone"));
  const std::string& out = session.output();
  const std::string after = out.substr(out.find(kTold));
  EXPECT_EQ(after.find_first_of("\x1b\x07"), std::string::npos) << ::testing::PrintToString(after);
  EXPECT_TRUE(session.screen_contains("HAVE A GOOD DAY !")) << session.dump();
}

// A copy that waits for a command that has not read it yet: a stop and continue, and a resize,
// are drawn at once, as at a key wait, and the copy goes on unchanged.
TEST(PrintCommand, AStopAndAResizeWhileACopyWaitsAreDrawnAtOnce) {
  TempDir dir;
  const std::string go = dir.file("go");
  const std::string pid_file = dir.file("pid");
  const std::string printed = dir.file("printed");
  SessionOptions options = printing_to("|echo $$ > " + pid_file + "; while [ ! -e " + go +
                                       " ]; do sleep 0.02; done; cat >" + printed);
  options.job_control = true;
  PtySession session(options);
  ASSERT_TRUE(request_report(session));
  const auto waiting = screen_with(kNameEntry);
  ASSERT_TRUE(session.wait_for_screen(waiting));
  ASSERT_TRUE(wait_for_pid_in(pid_file));
  ASSERT_TRUE(waits_for_the_printer(session));
  constexpr milliseconds kAtOnce{500};

  ASSERT_TRUE(stop_and_bring_back(session));
  EXPECT_TRUE(session.wait_for_screen(waiting, kAtOnce));

  session.resize(60, 20);
  EXPECT_TRUE(session.wait_for(
      [](const PtySession& s) {
        return s.screen_contains("Please make the window") && !s.screen_contains("PLEASE");
      },
      "the small-window notice", kAtOnce));
  session.resize(80, 25);
  EXPECT_TRUE(session.wait_for_screen(waiting, kAtOnce));

  std::ofstream(go) << "";
  ASSERT_TRUE(session.wait_for_screen(screen_with(with(kNameEntry, kCopyQuestion))));
  EXPECT_EQ(read_file(printed), report_bytes());
  EXPECT_TRUE(no_more_and_exit(session));
}

enum class RunEnd { BreakKey, Terminate, HangUp };

// The job is spooled, and the command (lp followed by a sleep) does not exit: the end of the
// run does not wait for it beyond a short grace, and what was spooled stays spooled.
TEST(PrintCommand, TheRunEndsAtOnceWhileACommandHoldsTheCopy) {
  for (RunEnd how : {RunEnd::BreakKey, RunEnd::Terminate, RunEnd::HangUp}) {
    SCOPED_TRACE(static_cast<int>(how));
    CupsServer cups;
    ASSERT_TRUE(cups.running());
    ASSERT_TRUE(cups.add_queue(kQueue));
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    PtySession session(
        cups.printing_with("lp -d " + kQueue + " && echo $$ > " + pid_file + " && exec sleep 60"));
    ASSERT_TRUE(request_report(session));
    ASSERT_TRUE(wait_for_pid_in(pid_file)) << "lp did not spool the copy";
    switch (how) {
      case RunEnd::BreakKey:
        session.send(kBreakKey);
        break;
      case RunEnd::Terminate:
        session.kill(SIGTERM);
        break;
      case RunEnd::HangUp:
        session.close_master();
        break;
    }
    auto end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    if (how != RunEnd::HangUp) {
      EXPECT_EQ(session.screen_rows(), screen_with(kNameEntry)) << "no error line, no question";
      EXPECT_TRUE(session.terminal_modes_restored());
    }
    EXPECT_TRUE(gone(pid_in(pid_file)));
    std::vector<std::string> jobs;
    ASSERT_TRUE(cups.wait_for_jobs(kQueue, 1, jobs));
    EXPECT_EQ(jobs, std::vector<std::string>{report_bytes()});
  }
}

}  // namespace
}  // namespace cvrisk::e2e
