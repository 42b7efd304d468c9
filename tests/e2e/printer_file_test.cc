// Printing into a file: runs that share one, a file-size limit, a path that must not be created.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "e2e/as_nobody.h"
#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "e2e/report_steps.h"

namespace cvrisk::e2e {
namespace {

const std::array<std::string, 8> kLowRatings = {"1", "1", "0", "0", "1", "1", "1", "1"};

// Up to the name entry, the report asked for.
::testing::AssertionResult run_to_name_entry(PtySession& session) {
  if (auto r = run_to_result(session, kLowRatings); !r) return r;
  if (auto r = answer(session, kReportAnswer, "YES"); !r) return r;
  return session.wait_for_input(kNameAnswer.row, kNameAnswer.column);
}

std::vector<std::string> printed_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  if (start != bytes.size()) lines.push_back(bytes.substr(start) + " (no line end)");
  return lines;
}

TEST(PrinterFile, TwoRunsPrintingIntoOneFileAtOnceGiveWholeCopies) {
  constexpr int kCopies = 5;
  constexpr std::size_t kLinesPerCopy = 40;
  TempDir dir;
  const std::string printer = dir.file("shared");
  const std::array<std::string, 2> names = {"FIRST RUN", "SECOND RUN"};
  PtySession first(printing_to(printer));
  PtySession second(printing_to(printer));
  ASSERT_TRUE(run_to_name_entry(first));
  ASSERT_TRUE(run_to_name_entry(second));
  // The name, then YES for each further copy, then NO twice: all typed ahead at once, so both
  // runs print at the same time.
  std::array<std::string, 2> keys;
  for (std::size_t run = 0; run < 2; ++run) {
    keys[run] = names[run] + "\r";
    for (int copy = 1; copy < kCopies; ++copy) keys[run] += "YES\r";
    keys[run] += "NO\rNO\r";
  }
  first.send(keys[0]);
  second.send(keys[1]);
  for (PtySession* session : {&first, &second}) {
    auto end = session->wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
  }

  const auto lines = printed_lines(read_file(printer));
  ASSERT_EQ(lines.size(), 2 * kCopies * kLinesPerCopy);
  std::map<std::string, int> copies_of;
  for (std::size_t copy = 0; copy < lines.size() / kLinesPerCopy; ++copy) {
    const std::size_t at = copy * kLinesPerCopy;
    ++copies_of[lines[at]];
    for (std::size_t line = 1; line < kLinesPerCopy; ++line) {
      ASSERT_EQ(lines[at + line], lines[line]) << "copy " << copy << ", line " << line + 1;
    }
  }
  EXPECT_EQ(copies_of, (std::map<std::string, int>{{"      " + names[0], kCopies},
                                                   {"      " + names[1], kCopies}}));
}

// As `ulimit -f` leaves it: the file-size signal at its default, which would kill the run; cvrisk
// ignores it so that the write fails instead.
TEST(PrinterFile, FileSizeLimitIsOutOfPaperAndKeepsWhatWasPrinted) {
  constexpr rlim_t kLimit = 1000;
  TempDir dir;
  const std::string printer = dir.file("limited");
  SessionOptions options = printing_to(printer);
  options.before_exec = [] {
    rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  PtySession session(options);
  ASSERT_TRUE(run_to_name_entry(session));
  session.send("MARY\r");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.text_at(16, 1, "Error 27  at pgm-ctr: 42")) << session.dump();
  EXPECT_TRUE(session.terminal_modes_restored());
  const std::string printed = read_file(printer);
  EXPECT_EQ(printed.size(), kLimit);
  EXPECT_EQ(printed.rfind("      MARY\r\n\r\n      YOUR CARDIOVASCULAR RISK IS < 6 >", 0), 0u);
}

// A symlink to a missing file is not followed: it could as well lead into /dev.
TEST(PrinterFile, DanglingSymlinkIsNotCreatedThrough) {
  TempDir dir;
  const std::string link = dir.file("printer");
  const std::string target = dir.file("target");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  PtySession session(printing_to(link));
  ASSERT_TRUE(run_to_name_entry(session));
  session.send("MARY\r");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.text_at(16, 1, "Error 24  at pgm-ctr: 420 ")) << session.dump();
  EXPECT_FALSE(file_exists(target));
}

// A bare name is a file in the current folder: the user is told where the copy went.
TEST(PrinterFile, ABareNameIsAFileInTheCurrentFolderAndTheRunSaysWhereTheCopyWent) {
  TempDir dir;
  PtySession session(printing_to("PDF", dir.path()));
  ASSERT_TRUE(run_to_name_entry(session));
  session.send("MARY\r");
  ASSERT_TRUE(no_more_and_exit(session));
  EXPECT_EQ(printed_lines(read_file(dir.file("PDF"))).size(), 40u);
  EXPECT_TRUE(told_after_the_run(session, "cvrisk: 1 copy appended to ./PDF"));
}

// A file the user may not write. Root may write any file, so as root the program runs as nobody.
TEST(PrinterFile, AReadOnlyFileIsErrorTwentyFourAndTheRunSaysWhy) {
  TempDir dir;
  const std::string printer = dir.file("read-only");
  std::ofstream(printer) << "kept\n";
  ASSERT_EQ(::chmod(printer.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  SessionOptions options = printing_to(printer);
  run_as_nobody(options);
  const ProgramCopy program;
  ASSERT_FALSE(program.path().empty());
  PtySession session(options, program.path());
  ASSERT_TRUE(run_to_name_entry(session));
  session.send("MARY\r");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.text_at(16, 1, "Error 24  at pgm-ctr: 420 ")) << session.dump();
  EXPECT_TRUE(told_after_the_run(session, printer_failure_told(printer, "Permission denied")));
  EXPECT_EQ(read_file(printer), "kept\n");
}

// The printer port has no alarm of its own: SIGALRM after a copy ends the run as at any wait,
// with the terminal put back first.
TEST(PrinterFile, SigalrmAtTheAnotherCopyQuestionEndsTheRunAsAtAnyWait) {
  TempDir dir;
  const std::string printer = dir.file("printer");
  PtySession session(printing_to(printer));
  ASSERT_TRUE(run_to_name_entry(session));
  session.send("MARY\r");
  ASSERT_TRUE(session.wait_for_input(kCopyAnswer.row, kCopyAnswer.column));
  session.kill(SIGALRM);
  auto end = session.wait_exit();
  EXPECT_EQ(end.kind, ProcessEnd::Kind::Signalled) << end.describe();
  EXPECT_EQ(end.signal, SIGALRM) << end.describe();
  EXPECT_TRUE(session.terminal_modes_restored());
  EXPECT_EQ(session.termios_now(), session.termios_before());
}

}  // namespace
}  // namespace cvrisk::e2e
