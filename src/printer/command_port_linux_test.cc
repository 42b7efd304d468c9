#include "printer/command_port_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "fakes/temp_dir.h"
#include "numbers/run_error.h"
#include "platform/signals_posix.h"

namespace cvrisk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kCopy = "      A LINE\r\n\r\n      ANOTHER LINE\r\n";

// Each test gets a scratch directory for what its commands write.
class CommandPrinterPortTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Sends every byte, then ends the copy; the first non-zero status, or 0.
  static std::uint8_t print_copy(CommandPrinterPort& port, std::string_view bytes) {
    for (char c : bytes) {
      if (std::uint8_t status = port.send(static_cast<std::uint8_t>(c)).status) return status;
    }
    return port.end_copy().status;
  }

  // The process ids a command wrote into `name`.
  std::vector<pid_t> pids_in(const std::string& name) const {
    std::istringstream in(read_file(path(name)));
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  // Not running: no such process, or a zombie left to init after its parent was ended. A
  // SIGKILL sent to a process other than our child takes effect a moment later.
  static bool gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      if (kill(pid, 0) != 0) return errno == ESRCH;
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10'000);
    }
  }

  PosixSignals signals_;
  TempDir temp_;
  const fs::path dir_{temp_.path()};
};

TEST_F(CommandPrinterPortTest, EachCopyIsOneRunOfTheCommandWithExactlyItsBytes) {
  CommandPrinterPort port(signals_, "cat > " + path("job.$$"));
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing runs before the first byte";
  EXPECT_EQ(print_copy(port, kCopy), 0);
  EXPECT_EQ(print_copy(port, "SECOND\r\n"), 0);
  EXPECT_EQ(port.end_copy(), PrinterReply{}) << "a copy without bytes starts nothing";

  std::multiset<std::string> jobs;
  for (const auto& entry : fs::directory_iterator(dir_)) jobs.insert(read_file(entry.path()));
  EXPECT_EQ(jobs, (std::multiset<std::string>{kCopy, "SECOND\r\n"}));
  EXPECT_EQ(port.messages(), "");
}

TEST_F(CommandPrinterPortTest, HowTheCommandEndsDecidesTheStatus) {
  struct Case {
    const char* command;
    std::uint8_t status;
  } cases[] = {
      {"cat >/dev/null", 0},
      {"cat >/dev/null; exit 3", kPrinterTimeout},
      {"no-such-print-command", kPrinterTimeout},
      {"kill -KILL $$", kPrinterTimeout},
      // Exits cleanly without the rest of the copy: whether it ends before or after the last
      // byte is sent, the bytes it left are lost.
      {"head -c 10 >/dev/null", kPrinterIoError},
      {"true", kPrinterIoError},
      {"  ", kPrinterTimeout},  // nothing to run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandPrinterPort port(signals_, c.command);
    EXPECT_EQ(print_copy(port, kCopy), c.status);
  }
}

TEST_F(CommandPrinterPortTest, StandardErrorIsKeptToItsLastPart) {
  {
    CommandPrinterPort port(signals_, "echo 'lp: no such queue' >&2; cat >/dev/null; exit 1");
    EXPECT_EQ(print_copy(port, kCopy), kPrinterTimeout);
    EXPECT_EQ(port.messages(), "lp: no such queue\n");
  }
  {
    CommandPrinterPort port(
        signals_, "head -c 10000 /dev/zero | tr '\\0' x >&2; echo END >&2; cat >/dev/null");
    EXPECT_EQ(print_copy(port, kCopy), 0);
    EXPECT_EQ(port.messages(), std::string(CommandPrinterPort::kMessageLimit - 4, 'x') + "END\n");
  }
}

TEST_F(CommandPrinterPortTest, MessagesAreToldOneLineEachAfterThePrefix) {
  struct Case {
    const char* messages;
    const char* told;
  } cases[] = {
      {"", ""},
      {"lp: The printer or class does not exist.\n",
       "cvrisk: printer command: lp: The printer or class does not exist.\n"},
      {"first\r\n\nsecond", "cvrisk: printer command: first\ncvrisk: printer command: second\n"},
      // Nothing from the command acts on the terminal.
      {"\x1b[2Jgone\tto\r\n", "cvrisk: printer command: \\x1b[2Jgone\\x09to\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixed_messages(c.messages), c.told) << c.messages;
}

TEST_F(CommandPrinterPortTest, FinishTellsWhatTheCommandSaidWhereTheCopiesWentOrWhereToLook) {
  const std::string hint =
      "cvrisk: lpstat -p -d lists the printers\n"
      "cvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)\n";
  // As lp says it: one line on standard output for each job.
  const std::string lp = "cat >/dev/null; echo 'request id is PDF-7 (1 file(s))'";
  const PrintDestination spooler{"the default printer", true};
  struct Case {
    std::string command;
    PrintDestination destination;
    int copies;
    std::string told;
  } cases[] = {
      {"echo 'lp: no such queue' >&2; cat >/dev/null; exit 1",
       {},
       1,
       "cvrisk: printer command: lp: no such queue\n" + hint},
      {"echo 'lp: spooled' >&2; cat >/dev/null",
       {},
       1,
       "cvrisk: printer command: lp: spooled\n"
       "cvrisk: 1 copy sent to '|echo 'lp: spooled' >&2; cat >/dev/null'\n"},
      {"cat >/dev/null", {}, 2, "cvrisk: 2 copies sent to '|cat >/dev/null'\n"},
      {"cat >/dev/null; printf '\\033[2J'",
       {},
       1,
       "cvrisk: 1 copy sent to '|cat >/dev/null; printf '\\\\033[2J''\n"},  // shown as it stands
      {"true", {}, 1, hint},  // took part of the copy only
      // A user's lp says nothing: its output is not read.
      {lp, {}, 1, "cvrisk: 1 copy sent to '|" + lp + "'\n"},
      {lp, spooler, 1, "cvrisk: 1 copy sent to the default printer (request id PDF-7)\n"},
      {lp, spooler, 2, "cvrisk: 2 copies sent to the default printer (request ids PDF-7, PDF-7)\n"},
      {"cat >/dev/null", spooler, 1, "cvrisk: 1 copy sent to the default printer\n"},
      {lp + "; exit 1", spooler, 1, hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandPrinterPort port(signals_, c.command, {}, CommandPrinterPort::kTimeout, c.destination);
    for (int copy = 0; copy < c.copies; ++copy) print_copy(port, kCopy);
    EXPECT_EQ(port.finish(), c.told);
  }
}

// The line after the run, from what lp wrote: its request ids, in any language, and anything
// else it said; cut to fit 80 columns when there are many.
TEST(CopiesSent, NamesTheDestinationAndTheSpoolersRequestIds) {
  std::string many;
  for (int job = 10; job < 30; ++job) many += "request id is PDF-" + std::to_string(job) + "\n";
  struct Case {
    int copies;
    std::string output;
    std::string told;
  } cases[] = {
      {0, "", ""},
      {1, "", "cvrisk: 1 copy sent to X\n"},
      {1, "request id is PDF-3 (1 file(s))\n", "cvrisk: 1 copy sent to X (request id PDF-3)\n"},
      {2, "request id is office-laser-7 (1 file(s))\nrequest id is office-laser-8 (1 file(s))\n",
       "cvrisk: 2 copies sent to X (request ids office-laser-7, office-laser-8)\n"},
      {1, "l'identifiant de la requ\u00eate est PDF-3 (1 fichier(s))\n",
       "cvrisk: 1 copy sent to X (request id PDF-3)\n"},
      {1, "request id is \x1b[2J-3 (1 file(s))\r\n",
       "cvrisk: 1 copy sent to X (request id \\x1b[2J-3)\n"},
      {1, "spooled\nrequest id is PDF-3\n",
       "cvrisk: 1 copy sent to X (request id PDF-3)\ncvrisk: printer command: spooled\n"},
      {0, "spooled\n", "cvrisk: printer command: spooled\n"},
      {20, many, "cvrisk: 20 copies sent to X (request ids PDF-10, ..., PDF-29)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copies_sent(c.copies, "X", c.output), c.told) << c.output;
  }
}

TEST_F(CommandPrinterPortTest, TheCommandSeesThePipeAndNoTerminalOrOtherDescriptor) {
  // SIGPIPE and SIGXFSZ are ignored here, as in the program (signals_); the command must not
  // inherit that.
  const int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec, as a parent may leave
  ASSERT_GE(leaked, 3);
  const std::string report = path("report");
  CommandPrinterPort port(
      signals_,
      "( ls /proc/$$/fd | tr '\\n' ' '; echo;"
      "  readlink /proc/$$/fd/0 | cut -c1-5; readlink /proc/$$/fd/1;"
      "  read pid comm state ppid group session tty rest < /proc/$$/stat;"
      "  [ $group = $$ ] && [ $session = $$ ] && echo own-session; echo tty $tty;"
      "  grep SigIgn /proc/$$/status ) > " +
          report + "; cat >/dev/null");
  EXPECT_EQ(print_copy(port, kCopy), 0);
  close(leaked);

  std::istringstream lines(read_file(report));
  std::string fds, input, output, session, tty, ignored;
  std::getline(lines, fds);
  std::getline(lines, input);
  std::getline(lines, output);
  std::getline(lines, session);
  std::getline(lines, tty);
  std::getline(lines, ignored);
  EXPECT_EQ(fds, "0 1 2 ");
  EXPECT_EQ(input, "pipe:");
  EXPECT_EQ(output, "/dev/null");
  EXPECT_EQ(session, "own-session");
  EXPECT_EQ(tty, "tty 0");
  ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
  const unsigned long mask = std::stoul(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << "SIGPIPE is back to its default";
  EXPECT_EQ(mask & (1ul << (SIGXFSZ - 1)), 0u) << "SIGXFSZ is back to its default";
}

TEST_F(CommandPrinterPortTest, CommandThatNeverReadsTimesOutOnceThePipeIsFullAndIsEnded) {
  CommandPrinterPort port(signals_, "echo $$ > " + path("pid") + "; exec sleep 30", {},
                          milliseconds(200));
  std::uint8_t status = 0;
  for (int sent = 0; status == 0 && sent < (1 << 22); ++sent) status = port.send('x').status;
  EXPECT_EQ(status, kPrinterTimeout);
  const auto pids = pids_in("pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(CommandPrinterPortTest, CommandThatDoesNotExitTimesOutAndItsWholeGroupIsEnded) {
  // Deaf to SIGTERM, and with a child of its own: only the SIGKILL of the group ends both.
  CommandPrinterPort port(
      signals_, "trap '' TERM; cat >/dev/null; sleep 30 & echo $$ $! > " + path("pids") + "; wait",
      {}, milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(print_copy(port, kCopy), kPrinterTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto pids = pids_in("pids");
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
}

// `size` bytes of copies one after the other, so that a byte out of place shows.
std::string copies_of_size(std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += kCopy;
  bytes.resize(size);
  return bytes;
}

// A slow printer behind the command: it takes a byte every 50 ms for longer than the time-out,
// then the rest. Whether the copy waits in the pipe at its end (a small copy) or the pipe is
// full (a large one), the command is still working and the copy completes.
TEST_F(CommandPrinterPortTest, ACommandThatKeepsTakingBytesSlowlyIsNotCutOff) {
  constexpr milliseconds kTimeout{1000};
  for (std::size_t size : {kCopy.size(), std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    const std::string copy = copies_of_size(size);
    const std::string out = path("out-" + std::to_string(size));
    std::string command = "i=0; while [ $i -lt 30 ]; do dd bs=1 count=1 status=none; sleep 0.05;";
    command.append("  i=$((i+1)); done > ").append(out).append("; cat >> ").append(out);
    CommandPrinterPort port(signals_, command, {}, kTimeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(print_copy(port, copy), 0);
    EXPECT_GT(std::chrono::steady_clock::now() - start, kTimeout);
    const std::string printed = read_file(out);
    EXPECT_TRUE(printed == copy) << printed.size() << " of " << copy.size() << " bytes";
  }
}

TEST_F(CommandPrinterPortTest, ACommandThatStopsTakingBytesIsEndedATimeOutAfterTheLastOne) {
  constexpr milliseconds kTimeout{500};
  CommandPrinterPort port(signals_,
                          "dd bs=1 count=100 status=none > " + path("out") + "; echo $$ > " +
                              path("pid") + "; exec sleep 30",
                          {}, kTimeout);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(print_copy(port, copies_of_size(1000)), kPrinterTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kTimeout);
  EXPECT_LT(waited, 4 * kTimeout);
  EXPECT_EQ(read_file(path("out")).size(), 100u);
  const auto pids = pids_in("pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(CommandPrinterPortTest, BreakWhileWaitingForTheCommandEndsTheRunAndTheCommandSoonAfter) {
  CommandPrinterPort port(
      signals_, "cat > " + path("sent") + "; echo $$ > " + path("pid") + "; exec sleep 30");
  for (char c : kCopy) ASSERT_EQ(port.send(static_cast<std::uint8_t>(c)), PrinterReply{});
  raise(SIGINT);  // the break key
  EXPECT_EQ(port.end_copy(), kRunMustEnd);
  signals_.clear_break();

  const auto started = std::chrono::steady_clock::now();
  port.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(read_file(path("sent")), kCopy) << "what was sent stays sent";
  const auto pids = pids_in("pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(CommandPrinterPortTest, EndOfTheRunInTheMiddleOfACopyClosesItsInput) {
  const std::string sent = path("sent");
  {
    CommandPrinterPort port(signals_, "cat > " + sent);
    for (char c : std::string("HALF A")) {
      ASSERT_EQ(port.send(static_cast<std::uint8_t>(c)), PrinterReply{});
    }
  }
  EXPECT_EQ(read_file(sent), "HALF A");
}

}  // namespace
}  // namespace cvrisk
