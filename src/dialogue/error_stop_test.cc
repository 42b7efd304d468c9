/*
 * Checks the error stop in two ways: the text that error_line builds, and what stop_with_error
 * leaves on the screen model and on a scripted terminal. The screen tests first bring the console
 * into a state that could spoil the line, such as a cursor on a bottom row, other colours or a
 * pending break, and then read the rows back.
 */
#include "dialogue/error_stop.h"

#include <gtest/gtest.h>

#include <string>

#include "console/text_console.h"
#include "fakes/scripted_terminal.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

// Numbers carry a blank on both sides, so with the separate " " item two blanks stand before "at".
TEST(ErrorStopTest, ErrorLineText) {
  struct Case {
    RunError error;
    const char* line;
  };
  const Case cases[] = {
      {RunError(kErrorOverflow, Location::StoreAgeRating), "Error 6  at pgm-ctr: 210 "},
      {RunError(kErrorOutOfPaper, Location::PrinterItemByte), "Error 27  at pgm-ctr: 420 "},
      {RunError(kErrorIllegalCall, Location::PlaceCursor), "Error 5  at pgm-ctr: 110 "},
  };
  for (const Case& c : cases) EXPECT_EQ(error_line(c.error), c.line);
}

// The line starts on the next row; from rows 24 and 25 the text area scrolls first.
TEST(ErrorStopTest, LineStandsOnTheNextRow) {
  struct Case {
    int row;        // where the last output stood
    int moved_row;  // where that output stands afterwards
    int error_row;
  };
  // From row 24 the scroll lifts the earlier text to 23; from row 25 that text stays while the
  // cursor goes to 24.
  const Case cases[] = {
      {22, 22, 23}, {24, 23, 24}, {25, 25, 24},  // row 25 never scrolls
  };
  const std::string line = "Error 6  at pgm-ctr: 210 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    console.place_cursor(c.row, 5);
    console.print_text("before");
    stop_with_error(console, RunError(kErrorOverflow, Location::StoreAgeRating));

    const Screen& screen = console.screen();
    EXPECT_EQ(screen.row_text(c.moved_row).substr(4, 6), "before");
    // Compares all 80 columns, so leftovers behind the line would fail.
    EXPECT_EQ(screen.row_text(c.error_row), line + std::string(80 - line.size(), ' '));
    EXPECT_EQ(screen.cursor_row(), c.error_row);
    // No line end follows the error line: its 25 characters leave the cursor in column 26.
    EXPECT_EQ(screen.cursor_column(), static_cast<int>(line.size()) + 1);
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_TRUE(terminal.presented().cursor_visible());
    EXPECT_EQ(terminal.presented().row_text(c.error_row), screen.row_text(c.error_row));
  }
}

TEST(ErrorStopTest, WrittenInWhiteOnBlackWhateverTheColours) {
  ScriptedTerminal terminal;
  TextConsole console(terminal);
  // Gives attribute 30 (14 + 1 * 16), well apart from the expected 7.
  console.set_colours(14, 1, 3);
  console.place_cursor(10, 1);
  stop_with_error(console, RunError(kErrorOverflow, Location::StoreTotal));
  for (int column = 1; column <= 25; ++column) {
    EXPECT_EQ(console.screen().cell(11, column).attribute, 7) << column;
  }
}

// A break request still pending when the error arises must not keep the line from being
// written.
TEST(ErrorStopTest, PendingBreakDoesNotStopTheLine) {
  ScriptedTerminal terminal;
  TextConsole console(terminal);
  console.place_cursor(5, 1);
  // Nothing before the stop serves this request; a print_text here would throw UserBreak instead.
  terminal.request_break();
  stop_with_error(console, RunError(kErrorPrinterTimeout, Location::PrinterLineBreak));
  EXPECT_EQ(console.screen().row_text(6).substr(0, 26), "Error 24  at pgm-ctr: 421 ");
}

}  // namespace
}  // namespace cvrisk
