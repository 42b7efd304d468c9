#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace cvrisk {
namespace {

// The characters a terminal would show, with every CSI sequence left out.
std::string glyphs(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      text += bytes[i];
      continue;
    }
    i += 2;  // ESC [
    while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
  }
  return text;
}

void put(Screen& screen, int row, int column, const std::string& text, std::uint8_t attribute) {
  for (char c : text) screen.cell(row, column++) = Cell{c, attribute};
}

class RendererTest : public ::testing::Test {
 protected:
  RendererTest() { screen_.clear(); }
  // Brings `shown_` up to date so the next render shows only what a test changes.
  void settle(TerminalSize size = {}) { render(shown_, screen_, size); }

  Screen screen_;
  TerminalState shown_;
};

TEST_F(RendererTest, FirstFrameErasesTheDisplayOnceInTheTextColoursAndWritesOnlyText) {
  put(screen_, 25, 1, "status", kNormalAttribute);
  put(screen_, 3, 5, "x", kNormalAttribute);
  screen_.set_cursor(3, 6);
  EXPECT_EQ(render(shown_, screen_, {25, 80}),
            "\x1b[?25l\x1b[0;37;40m\x1b[2J\x1b[3;5Hx\x1b[25Hstatus\x1b[3d\b");
}

TEST_F(RendererTest, NextFrameSendsOnlyTheChangedCellsWithTheShortestMoves) {
  put(screen_, 5, 10, "XYZ abc", kNormalAttribute);
  settle();
  put(screen_, 5, 10, "x", kNormalAttribute);
  put(screen_, 5, 12, "z", kNormalAttribute);        // the unchanged cell between is re-sent
  put(screen_, 7, 10, "Q", kNormalAttribute);        // two rows down: line feeds keep the column
  screen_.cell(8, 8) = Cell{' ', kNormalAttribute};  // written, but as it was: not sent
  screen_.set_cursor(7, 11);

  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[5;10HxYz\n\n\x1b[3DQ");
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "");
}

TEST_F(RendererTest, BlanksAreErasedWhereThatIsShorter) {
  put(screen_, 4, 1, "a long line of text that goes on", kNormalAttribute);
  put(screen_, 6, 1, "left            middle part      right", kNormalAttribute);
  settle();
  put(screen_, 4, 1, "a lo                             ", kNormalAttribute);
  put(screen_, 6, 17, "           ", kNormalAttribute);
  screen_.set_cursor(1, 1);
  // EL for the end of row 4, ECH for the middle of row 6.
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[4;5H\x1b[K\x1b[6;17H\x1b[11X\x1b[H");
}

TEST_F(RendererTest, ColourIsSetOnlyWhereTheAttributeChangesAndOnlyInWhatChanges) {
  settle();
  put(screen_, 3, 1, "ab", kNormalAttribute);
  put(screen_, 3, 3, "cd", 0x1e);  // yellow on blue
  put(screen_, 3, 5, "e", kNormalAttribute);
  put(screen_, 3, 6, "f", 0x87);  // blinking

  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\n\nab\x1b[93;44mcd\x1b[37;40me\x1b[5mf\x1b[H");
}

TEST_F(RendererTest, ScrolledRowsMoveOnTheTerminalAndRowTwentyFiveStays) {
  for (int row = 1; row <= 24; ++row) put(screen_, row, 1, "row " + std::to_string(row), 7);
  put(screen_, 25, 1, "status", kNormalAttribute);
  settle();
  screen_.set_cursor(24, 1);
  screen_.new_line();
  screen_.new_line();
  put(screen_, 24, 1, "new", kNormalAttribute);
  screen_.set_cursor(24, 4);
  // DECSTBM 1-24, SU 2, DECSTBM reset; the cursor is placed afresh.
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[1;24r\x1b[2S\x1b[r\x1b[24Hnew");
}

TEST(SgrForAttribute, PcColoursShowAsTheAnsiColoursOfTheSameLook) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black whatever the theme's defaults
      {0x01, "\x1b[0;34;40m"},    // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},    // PC red is ANSI 1
      {0x06, "\x1b[0;33;40m"},    // brown
      {0x08, "\x1b[0;90;40m"},    // dark grey: the bright form of black
      {0x0f, "\x1b[0;97;40m"},    // white
      {0x1e, "\x1b[0;93;44m"},    // yellow on blue
      {0x70, "\x1b[0;30;47m"},    // black on light grey
      {0xc4, "\x1b[0;31;41;5m"},  // bit 7 blinks; background red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sgr_for_attribute(c.attribute), c.sgr) << int{c.attribute};
  }
}

TEST_F(RendererTest, TypingWithTheCursorVisibleSendsTheCharacterAloneAndAJumpHidesIt) {
  put(screen_, 21, 40, "? ", kNormalAttribute);
  screen_.set_cursor(21, 42);
  screen_.set_cursor_visible(true);
  settle();

  put(screen_, 21, 42, "4", kNormalAttribute);
  screen_.set_cursor(21, 43);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "4");

  // Backspace: the cursor stays on its row, so it stays visible.
  put(screen_, 21, 42, " ", kNormalAttribute);
  screen_.set_cursor(21, 42);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\b \b");

  // Text elsewhere: hidden while it is written, shown again at the end.
  put(screen_, 5, 1, "x", kNormalAttribute);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[?25l\x1b[5Hx\x1b[21;42H\x1b[?25h");

  screen_.set_cursor(22, 1);
  screen_.set_cursor_visible(false);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\n\r\x1b[?25l");
}

TEST_F(RendererTest, TwentyFourRowsLeaveOutRowTwentyFive) {
  put(screen_, 24, 1, "last", kNormalAttribute);
  put(screen_, 25, 1, "hidden", kNormalAttribute);
  screen_.set_cursor(25, 3);

  const std::string bytes = render(shown_, screen_, {24, 80});
  EXPECT_EQ(glyphs(bytes), "last");
  // A cursor on row 25 stands on the last row the terminal has.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "last\x1b[3G");
}

TEST_F(RendererTest, LargerTerminalHasTheScreenAtTheTopLeftAndNoColourBeyondIt) {
  put(screen_, 1, 80, "x", kNormalAttribute);
  put(screen_, 2, 1, "y", kNormalAttribute);
  settle({40, 132});
  // A blue row end is erased with ECH, which stops at column 80; EL would paint past it.
  for (int column = 40; column <= 80; ++column) screen_.cell(2, column) = Cell{' ', 0x17};
  const std::string bytes = render(shown_, screen_, {40, 132});
  EXPECT_EQ(bytes.find("\x1b[K"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[41X"), std::string::npos);
}

TEST_F(RendererTest, SmallWindowGetsTheNoticeAndGrowingDrawsTheScreenAgain) {
  settle();
  put(screen_, 10, 1, "kept in the model", kNormalAttribute);
  request_redraw(shown_);
  EXPECT_EQ(
      render(shown_, screen_, {24, 79}),
      "\x1b[?25l\x1b[0m\x1b[2J\x1b[12;14HPlease make the window at least 80 columns by 24 rows"
      "\x1b[13H");
  // The notice stays while the window stays small, whatever the model does.
  put(screen_, 11, 1, "more", kNormalAttribute);
  EXPECT_EQ(render(shown_, screen_, {24, 79}), "");

  request_redraw(shown_);
  const std::string narrow = render(shown_, screen_, {10, 20});
  EXPECT_NE(narrow.find("\x1b[4;3HPlease make the"), std::string::npos);
  EXPECT_NE(narrow.find("\x1b[5;2Hwindow at least 80"), std::string::npos);
  EXPECT_NE(narrow.find("\x1b[6;2Hcolumns by 24 rows"), std::string::npos);

  request_redraw(shown_);
  const std::string grown = render(shown_, screen_, {23, 80});
  EXPECT_NE(grown.find("Please make"), std::string::npos) << "80x23 is still too small";

  request_redraw(shown_);
  const std::string redrawn = render(shown_, screen_, {24, 80});
  EXPECT_EQ(redrawn.substr(0, 20), "\x1b[?25l\x1b[0;37;40m\x1b[2J");
  EXPECT_NE(redrawn.find("kept in the model"), std::string::npos);
  EXPECT_NE(redrawn.find("more"), std::string::npos);
}

}  // namespace
}  // namespace cvrisk
