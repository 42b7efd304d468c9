/*
 * Checks the bytes, column count and errors that PrinterChannel produces, with fakes for the
 * terminal and the printer at its two ends. Text passes from the channel to the recording printer,
 * which can be told to fail or to end the run at a given send, counted from 0 and including the
 * carriage return and line feed. A test therefore places a failure by counting bytes, then
 * compares the text that got through, the number of sends and the column. A printer failure stays
 * latched in its channel and the column carries over between calls, so tests that loop over cases
 * build new objects for each round.
 */
#include "printer/printer_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <string>

#include "console/text_console.h"
#include "fakes/recording_printer.h"
#include "fakes/run_errors.h"
#include "fakes/scripted_terminal.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

constexpr char kBreak[] = "\r\n";

// Members are built in the order written, so the terminal exists before the console that is given
// it, and the printer and console before the channel, which keeps references to both.
class PrinterChannelTest : public ::testing::Test {
 protected:
  ScriptedTerminal terminal_;
  TextConsole console_{terminal_};
  RecordingPrinter printer_;
  PrinterChannel channel_{printer_, console_};
};

// A slow printer holds the run for seconds per byte, so what the screen model shows (the
// printer notice) must already be on the terminal when the first byte goes out.
TEST_F(PrinterChannelTest, ScreenIsShownBeforeTheFirstByte) {
  struct WatchingPort : PrinterPort {
    explicit WatchingPort(const ScriptedTerminal& t) : terminal(t) {}
    PrinterReply send(std::uint8_t) override {
      // Only the first byte takes the snapshot; a later one would overwrite it with a screen shown
      // after printing had begun.
      if (seen.empty()) seen = terminal.presented().row_text(14);
      return {};
    }
    const ScriptedTerminal& terminal;
    std::string seen;
  } port(terminal_);
  PrinterChannel channel(port, console_);
  console_.clear_screen();
  console_.place_cursor(14, 14);
  console_.print_text("NOTICE");
  channel.print_text("x");
  // Screen columns count from 1 and string positions from 0, so text placed at column 14 starts at
  // index 13.
  EXPECT_EQ(port.seen.substr(13, 6), "NOTICE");
  EXPECT_FALSE(terminal_.presented().cursor_visible());
}

TEST_F(PrinterChannelTest, LineBreaks) {
  const std::string six(6, 'a');
  const std::string b74(74, 'b');
  const std::string b75(75, 'b');
  const std::string c100 = std::string(80, 'c') + std::string(20, 'd');
  struct Case {
    const char* name;
    std::function<void(PrinterChannel&)> print;
    std::string bytes;
    int column;
  };
  // The channel breaks before an item when column plus length exceeds 80, and again after an 80th
  // character. So 6 + 74 = 80 gets only the automatic break, and end_line then adds an empty line,
  // while 6 + 75 = 81 moves whole. The number 25 prints as four characters, blanks included: 76 +
  // 4 = 80 still fits. -1.5 takes five, and 77 + 5 = 82 does not.
  const Case cases[] = {
      {"74 after 6 fill the line, then an empty line",
       [&](PrinterChannel& p) {
         p.print_text(six);
         p.print_text(b74);
         p.end_line();
       },
       six + b74 + kBreak + kBreak, 0},
      {"75 after 6 move whole to the next line",
       [&](PrinterChannel& p) {
         p.print_text(six);
         p.print_text(b75);
       },
       six + kBreak + b75, 75},
      {"100 at column 0: empty line, 80, then 20", [&](PrinterChannel& p) { p.print_text(c100); },
       kBreak + std::string(80, 'c') + kBreak + std::string(20, 'd'), 20},
      {"empty text sends nothing, even with the line full but for one",
       [&](PrinterChannel& p) {
         p.print_text(std::string(79, 'e'));
         p.print_text("");
       },
       std::string(79, 'e'), 79},
      {"empty text and end_line make an empty line",
       [&](PrinterChannel& p) {
         p.print_text("");
         p.end_line();
       },
       kBreak, 0},
      {"end_line alone", [&](PrinterChannel& p) { p.end_line(); }, kBreak, 0},
      {"items follow each other with nothing between",
       [&](PrinterChannel& p) {
         p.print_text("SCORE");
         p.print_number(25);
         p.print_text("!");
       },
       "SCORE 25 !", 10},
      {"a number ending at column 80 is followed by the break",
       [&](PrinterChannel& p) {
         p.print_text(std::string(76, 'f'));
         p.print_number(25);
       },
       std::string(76, 'f') + " 25 " + kBreak, 0},
      {"a number one column too long moves whole",
       [&](PrinterChannel& p) {
         p.print_text(std::string(77, 'f'));
         p.print_number(-1.5f);
       },
       std::string(77, 'f') + kBreak + "-1.5 ", 5},
      {"bytes go unchanged, each one column",
       [&](PrinterChannel& p) { p.print_text(std::string("\t\f\0\xff", 4)); },
       std::string("\t\f\0\xff", 4), 4},
  };
  for (const Case& c : cases) {
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RecordingPrinter printer;
    PrinterChannel channel(printer, console);
    c.print(channel);
    EXPECT_EQ(printer.text(), c.bytes) << c.name;
    EXPECT_EQ(channel.column(), c.column) << c.name;
  }
}

// Combined bits show the order of the checks: 0x29 holds all three failure bits and gives out of
// paper, 0x09 holds input/output error and time-out and gives the former. 0xd0 joins the three
// bits that are no failure.
TEST_F(PrinterChannelTest, FailureBitsInPrecedence) {
  struct Case {
    std::uint8_t status;
    int error;  // 0: the byte counts as printed
  };
  const Case cases[] = {
      {0x20, kErrorOutOfPaper},
      {0x08, kErrorDeviceIo},
      {0x01, kErrorPrinterTimeout},
      {0x29, kErrorOutOfPaper},
      {0x09, kErrorDeviceIo},
      {0x28, kErrorOutOfPaper},
      {0xff, kErrorOutOfPaper},
      // Busy, acknowledge and selected say nothing about the byte.
      {0x10, 0},
      {0x40, 0},
      {0x80, 0},
      {0xd0, 0},
  };
  for (const Case& c : cases) {
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RecordingPrinter printer;
    PrinterChannel channel(printer, console);
    printer.fail_at(0, c.status);
    if (c.error == 0) {
      // The status is a byte type that would be streamed as a character, hence the int in the
      // messages.
      EXPECT_NO_THROW(channel.print_text("AB")) << int(c.status);
      EXPECT_EQ(channel.column(), 2) << int(c.status);
      EXPECT_EQ(printer.text(), "AB") << int(c.status);
    } else {
      SCOPED_TRACE(int(c.status));
      expect_run_error(c.error, Location::PrinterItemByte, [&] { channel.print_text("AB"); });
      // The refused byte counts as a send; B is never tried.
      EXPECT_EQ(printer.send_count(), 1u) << int(c.status);
    }
  }
}

TEST_F(PrinterChannelTest, FailureMidLineKeepsWhatWentBeforeAndSendsNothingMore) {
  // N, A and M are sends 0 to 2, so the E fails.
  printer_.fail_at(3, kPrinterOutOfPaper);
  channel_.print_text("NA");
  expect_run_error(kErrorOutOfPaper, Location::PrinterItemByte, [&] { channel_.print_text("ME"); });
  EXPECT_EQ(printer_.text(), "NAM");

  // Whatever still comes reaches no printer and raises the same error.
  for (const auto& more : std::initializer_list<std::function<void()>>{
           [&] { channel_.print_text("X"); }, [&] { channel_.end_line(); }}) {
    // The stored error is thrown as it was, so even end_line reports the item byte as the place
    // and not the line break.
    expect_run_error(kErrorOutOfPaper, Location::PrinterItemByte, more);
  }
  EXPECT_EQ(printer_.send_count(), 4u);
}

TEST_F(PrinterChannelTest, FailureInTheAutomaticBreakIsALineBreakError) {
  printer_.fail_at(81, kPrinterIoError);  // the line feed after the 80th character
  expect_run_error(kErrorDeviceIo, Location::PrinterLineBreak,
                   [&] { channel_.print_text(std::string(80, 'g')); });
  EXPECT_EQ(printer_.text(), std::string(80, 'g') + "\r");
  // The column returns to 0 only after both break bytes are accepted, so a failed line feed leaves
  // it at 80.
  EXPECT_EQ(channel_.column(), 80);
}

// The break inserted before an item that does not fit ends the run at once: the item is not
// printed on after a failed line break.
TEST_F(PrinterChannelTest, FailureInTheInsertedBreakEndsTheRunBeforeTheItem) {
  // The six letters are sends 0 to 5, which puts the inserted break at 6 and 7.
  for (std::size_t failing : {6u, 7u}) {  // carriage return, line feed
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RecordingPrinter printer;
    PrinterChannel channel(printer, console);
    printer.fail_at(failing, kPrinterTimeout);
    channel.print_text("aaaaaa");
    expect_run_error(kErrorPrinterTimeout, Location::PrinterLineBreak,
                     [&] { channel.print_text(std::string(75, 'b')); });
    EXPECT_EQ(printer.send_count(), failing + 1);
    EXPECT_EQ(channel.column(), 6);
  }
}

TEST_F(PrinterChannelTest, EndLineFailureLeavesTheColumn) {
  printer_.fail_at(2, kPrinterTimeout);
  channel_.print_text("AB");
  expect_run_error(kErrorPrinterTimeout, Location::PrinterLineBreak, [&] { channel_.end_line(); });
  EXPECT_EQ(channel_.column(), 2);
}

// A port that makes a job of each copy knows only at its end whether the job went through.
TEST_F(PrinterChannelTest, FailureAtTheEndOfACopyIsAnEndCopyErrorAndLatches) {
  channel_.print_text("AB");
  printer_.fail_end_copy(kPrinterTimeout);
  expect_run_error(kErrorPrinterTimeout, Location::PrinterEndCopy, [&] { channel_.end_copy(); });
  // The end-of-copy failure is latched like that of a byte, so the C is refused before the port is
  // called and the error still names the end of the copy.
  expect_run_error(kErrorPrinterTimeout, Location::PrinterEndCopy,
                   [&] { channel_.print_text("C"); });
  EXPECT_EQ(printer_.text(), "AB");
}

// SIGTERM while a byte waits for the printer: the run ends from outside, with no error line,
// and the port hears of nothing more.
TEST_F(PrinterChannelTest, PortSayingTheRunMustEndEndsTheRun) {
  printer_.end_run_at(1);
  // The request to end is looked at before the status bits, so it surfaces as RunEnded and not as
  // a RunError.
  EXPECT_THROW(channel_.print_text("AB"), RunEnded);
  EXPECT_EQ(printer_.text(), "A");
  EXPECT_EQ(printer_.send_count(), 2u);
}

TEST_F(PrinterChannelTest, NumberThatIsNotFiniteIsAnOverflowAndSendsNothing) {
  // The value is tested before it is turned into text, so neither a byte nor an inserted line
  // break goes out.
  expect_run_error(kErrorOverflow, Location::PrinterPrintNumber,
                   [&] { channel_.print_number(std::numeric_limits<float>::infinity()); });
  EXPECT_EQ(printer_.send_count(), 0u);
}

TEST_F(PrinterChannelTest, BreakServedAtTextAndNumberButNotAtEndLine) {
  terminal_.request_break();
  channel_.end_line();
  // end_line does not poll, so the request waits for the next text or number.
  EXPECT_TRUE(terminal_.break_pending());
  EXPECT_THROW(channel_.print_text("A"), UserBreak);
  EXPECT_FALSE(terminal_.break_pending());

  // Serving the first request cleared it, so print_number needs one of its own.
  terminal_.request_break();
  EXPECT_THROW(channel_.print_number(1), UserBreak);
  EXPECT_EQ(printer_.text(), kBreak);
}

}  // namespace
}  // namespace cvrisk
