// The typed report on the printer (CVRISK_PRINTER), and the printer's failures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "e2e/report_steps.h"

namespace cvrisk::e2e {
namespace {

TEST(Printer, ModerateProfileReportAndAnIdenticalSecondCopy) {
  TempDir dir;
  const std::string printer = dir.file("printer");
  PtySession session(printing_to(printer));
  ASSERT_TRUE(request_report(session));

  ASSERT_TRUE(session.wait_for_screen(screen_with(with(kNameEntry, kCopyQuestion))));
  ASSERT_TRUE(session.wait_for_input(kCopyAnswer.row, kCopyAnswer.column));
  EXPECT_EQ(read_file(printer), report_bytes());

  session.send("YES\r");
  // The question is written again over itself; the new read starts at the old place.
  ASSERT_TRUE(session.wait_for(
      [&](const PtySession& s) {
        return read_file(printer).size() >= 2 * report_bytes().size() && s.cursor_visible() &&
               s.cursor_row() == kCopyAnswer.row && s.cursor_column() == kCopyAnswer.column;
      },
      "the second copy and the question again"));
  EXPECT_EQ(read_file(printer), report_bytes() + report_bytes());

  session.send("NO");
  // The old answer's last letter stays: the line input does not clear the rest of the row.
  ASSERT_TRUE(session.wait_for_text(18, 33, "? NOS"));
  session.send(kEnter);
  ASSERT_TRUE(answer(session, kAnotherAnswer, "NO"));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(read_file(printer), report_bytes() + report_bytes()) << "nothing is sent at the end";
  EXPECT_TRUE(told_after_the_run(session, "cvrisk: 2 copies appended to " + printer));
}

TEST(Printer, KeysTypedAheadDuringPrintingAnswerTheNextQuestions) {
  TempDir dir;
  const std::string printer = dir.file("printer");
  PtySession session(printing_to(printer));
  ASSERT_TRUE(run_to_result(session, kModerateRatings));
  ASSERT_TRUE(answer(session, kReportAnswer, "YES"));
  ASSERT_TRUE(session.wait_for_input(kNameAnswer.row, kNameAnswer.column));
  // Name, another copy, no more copies, no other individual: all typed before printing.
  session.send(kTypedName + "\rYES\rNO\rNO\r");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.text_at(22, 34, "HAVE A GOOD DAY !")) << session.dump();
  EXPECT_EQ(read_file(printer), report_bytes() + report_bytes());
}

TEST(Printer, ALaterAnalysisAsksForTheNameAgainAndPrintsItsOwnReport) {
  TempDir dir;
  const std::string printer = dir.file("printer");
  PtySession session(printing_to(printer));
  ASSERT_TRUE(request_report(session));
  ASSERT_TRUE(answer(session, kCopyAnswer, "NO"));
  ASSERT_TRUE(answer(session, kAnotherAnswer, "YES"));
  ASSERT_TRUE(answer_ratings(session, {"1", "1", "0", "0", "1", "1", "1", "1"}));
  ASSERT_TRUE(answer(session, kReportAnswer, "YES"));
  ASSERT_TRUE(
      session.wait_for_screen(screen_with({{10, 14, "PLEASE ENTER <NAME>"}, {10, 35, "? "}})));
  ASSERT_TRUE(answer(session, kNameAnswer, "MARY"));
  ASSERT_TRUE(session.wait_for_input(kCopyAnswer.row, kCopyAnswer.column));

  const std::string all = read_file(printer);
  ASSERT_EQ(all.substr(0, report_bytes().size()), report_bytes());
  const std::string second = all.substr(report_bytes().size());
  const std::string head =
      "      MARY\r\n\r\n      YOUR CARDIOVASCULAR RISK IS < 6 > WHICH IS BELOW AVERAGE\r\n";
  EXPECT_EQ(second.substr(0, head.size()), head);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = second.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 40u);
  EXPECT_NE(second.find("YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS < 0 > POINTS!"),
            std::string::npos);
  EXPECT_NE(second.find("THIS WOULD LOWER YOUR RISK TO < 6 > WHICH IS BELOW AVERAGE"),
            std::string::npos);
}

TEST(Printer, LongNamesBreakThePrintedLine) {
  std::string rest;  // lines 2 to 40
  for (std::size_t i = 1; i < golden::kModerateReport.size(); ++i) {
    rest += std::string(golden::kModerateReport[i]) + "\r\n";
  }
  std::string name;
  for (int i = 0; i < 80; ++i) name += static_cast<char>('A' + i % 26);
  struct {
    std::size_t length;
    std::string first_lines;
  } cases[] = {
      // Fills the line to column 80: the automatic break, then the line's own end.
      {74, "      " + name.substr(0, 74) + "\r\n\r\n"},
      // Does not fit after the 6 blanks: it starts the next line, which it fills.
      {80, "      \r\n" + name + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const std::string printer = dir.file("printer");
    PtySession session(printing_to(printer));
    ASSERT_TRUE(run_to_result(session, kModerateRatings));
    ASSERT_TRUE(answer(session, kReportAnswer, "YES"));
    ASSERT_TRUE(answer(session, kNameAnswer, name.substr(0, c.length)));
    ASSERT_TRUE(session.wait_for_input(kCopyAnswer.row, kCopyAnswer.column));
    EXPECT_EQ(read_file(printer), c.first_lines + rest);
  }
}

// A FIFO whose reader takes nothing and whose buffer is already full: the first byte the
// program sends waits.
class StalledPrinter {
 public:
  explicit StalledPrinter(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
  }
  ~StalledPrinter() { go_away(); }
  // The reader quits: the waiting byte fails, an input/output error.
  void go_away() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  StalledPrinter(const StalledPrinter&) = delete;
  StalledPrinter& operator=(const StalledPrinter&) = delete;

 private:
  int reader_ = -1;
};

TEST(Printer, StalledPrinterShowsTheNoticeAndTheRunStillEndsOnRequest) {
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "SIGTERM");
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    StalledPrinter printer(fifo);
    PtySession session(printing_to(fifo));
    ASSERT_TRUE(request_report(session));
    // The notice is on the terminal while the report waits for the printer.
    EXPECT_TRUE(session.wait_for_screen(screen_with(kNameEntry), milliseconds(2000)));
    if (hang_up) {
      session.close_master();
    } else {
      session.kill(SIGTERM);
    }
    // Well within the printer's own time-out.
    auto end = session.wait_exit(milliseconds(3000));
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    if (!hang_up) {
      EXPECT_TRUE(session.terminal_modes_restored());
      EXPECT_EQ(session.termios_now(), session.termios_before());
    }
  }
}

// Stopped and continued while the report waits for the printer: the whole screen is drawn again
// at once, not over what the shell wrote meanwhile, and the error line follows on it.
TEST(Printer, AStopWhileThePrinterWaitsIsDrawnAgainBeforeTheErrorLine) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  SessionOptions options = printing_to(fifo);
  options.job_control = true;
  PtySession session(options);
  // Made after the job-control shell, so that only this test holds the reader.
  StalledPrinter printer(fifo);
  ASSERT_TRUE(request_report(session));
  ASSERT_TRUE(session.wait_for_screen(screen_with(kNameEntry), milliseconds(2000)));
  ASSERT_TRUE(waits_for_the_printer(session));
  ASSERT_TRUE(stop_and_bring_back(session));
  // Drawn again at once, while the byte still waits.
  EXPECT_TRUE(session.wait_for_screen(screen_with(kNameEntry), milliseconds(500)));
  ASSERT_TRUE(session.wait_for([](const PtySession& s) { return s.dec_mode(25) == false; },
                               "the cursor hidden again"));
  printer.go_away();
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(top_rows(session.screen_rows()),
            top_rows(screen_with(with(kNameEntry, {{16, 1, "Error 57  at pgm-ctr: 420 "}}))))
      << session.dump();
  EXPECT_TRUE(session.terminal_modes_restored());
  EXPECT_TRUE(told_after_the_run(session, printer_failure_told(fifo, "Broken pipe")));
}

struct FailureCase {
  const char* what;
  std::string path;  // "" for a path in a directory that does not exist
  std::string error_line;
  std::string reason;  // as the line told after the run gives it
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class PrinterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PrinterFailure, StopsBelowTheNoticeWithTheErrorLine) {
  TempDir dir;
  const auto& c = GetParam();
  // Short enough that its line fits 80 columns whole under /tmp.
  const std::string path = c.path.empty() ? dir.file("missing/lp") : c.path;
  PtySession session(printing_to(path));
  ASSERT_TRUE(request_report(session));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  // The notice's line end leaves the cursor on row 15; the error stop ends that line first.
  EXPECT_EQ(top_rows(session.screen_rows()),
            top_rows(screen_with(with(kNameEntry, {{16, 1, c.error_line}}))))
      << session.dump();
  EXPECT_TRUE(session.terminal_modes_restored());
  EXPECT_TRUE(told_after_the_run(session, printer_failure_told(path, c.reason)));
  EXPECT_FALSE(file_exists(dir.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PrinterFailure,
    ::testing::Values(FailureCase{"OutOfPaper", "/dev/full", "Error 27  at pgm-ctr: 420 ",
                                  "No space left on device"},
                      FailureCase{"NotThere", "", "Error 24  at pgm-ctr: 420 ",
                                  "No such file or directory"},
                      // Never created as a file: no such printer.
                      FailureCase{"MissingDevice", "/dev/cvrisk-no-such-printer",
                                  "Error 24  at pgm-ctr: 420 ", "No such file or directory"}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(Printer, ReaderThatGoesAwayIsAnInputOutputError) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open before the program does, so that its open finds a reader.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  constexpr std::size_t kTaken = 100;
  std::string received;
  std::jthread printer([&] {
    while (received.size() < kTaken) {
      pollfd fd{reader, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(kScreenTimeout.count())) <= 0) break;
      char buffer[kTaken];
      ssize_t n = ::read(reader, buffer, kTaken - received.size());
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
  });

  PtySession session(printing_to(fifo));
  ASSERT_TRUE(request_report(session));
  printer.join();
  EXPECT_EQ(received, report_bytes().substr(0, kTaken));

  // Whether the failure comes within the first copy or at the start of the next depends on
  // how much the pipe took before the reader left.
  ASSERT_TRUE(session.wait_for(
      [](const PtySession& s) {
        return s.text_at(16, 1, "Error 57  at pgm-ctr: 42") ||
               (s.cursor_visible() && s.cursor_row() == kCopyAnswer.row &&
                s.cursor_column() == kCopyAnswer.column);
      },
      "the error line or the another-copy question"));
  int error_row = 16;
  if (!session.text_at(16, 1, "Error 57")) {
    session.send("YES\r");
    error_row = 20;
  }
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  const auto row = session.row_text(error_row);
  EXPECT_TRUE(row.rfind("Error 57  at pgm-ctr: 420 ", 0) == 0 ||
              row.rfind("Error 57  at pgm-ctr: 421 ", 0) == 0)
      << session.dump();
}

}  // namespace
}  // namespace cvrisk::e2e
