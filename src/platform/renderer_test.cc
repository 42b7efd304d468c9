#include "platform/renderer.h"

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

std::size_t count(const std::string& bytes, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) {
    ++n;
  }
  return n;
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

TEST_F(RendererTest, FirstFrameDrawsEveryCellWithoutErasingAndOneColourChange) {
  put(screen_, 25, 1, "status", kNormalAttribute);
  const std::string bytes = render(shown_, screen_, {25, 80});

  EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
  const std::string text = glyphs(bytes);
  ASSERT_EQ(text.size(), 2000u);
  EXPECT_EQ(text.substr(std::size_t{24} * 80, 6), "status");
  EXPECT_EQ(count(bytes, "\x1b[0;37;40m"), 1u);
  EXPECT_EQ(count(bytes, "m"), 1u);
  // Each row starts with its own CUP, and the frame ends with one to the model's cursor.
  EXPECT_EQ(count(bytes, "H"), 26u);
  EXPECT_EQ(bytes.substr(0, 6), "\x1b[?25l");
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "\x1b[1;1H");
}

TEST_F(RendererTest, NextFrameSendsOnlyTheChangedCells) {
  settle();
  put(screen_, 5, 10, "XY", kNormalAttribute);
  put(screen_, 20, 1, "Z", kNormalAttribute);
  screen_.cell(7, 7) = Cell{' ', kNormalAttribute};  // written, but as it was: not sent
  screen_.set_cursor(20, 2);

  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[5;10HXY\x1b[20;1HZ");
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "");
}

TEST_F(RendererTest, ColourIsSetOnlyWhereTheAttributeChanges) {
  settle();
  put(screen_, 3, 1, "ab", kNormalAttribute);
  put(screen_, 3, 3, "cd", 0x1e);  // yellow on blue
  put(screen_, 3, 5, "e", kNormalAttribute);
  put(screen_, 4, 1, "f", kNormalAttribute);

  EXPECT_EQ(render(shown_, screen_, {25, 80}),
            "\x1b[3;1Hab\x1b[0;93;44mcd\x1b[0;37;40me\x1b[4;1Hf\x1b[1;1H");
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

TEST_F(RendererTest, VisibleCursorIsHiddenWhileCellsAreWrittenAndShownAtTheModelCursor) {
  settle();
  put(screen_, 21, 42, "a", kNormalAttribute);
  screen_.set_cursor(21, 43);
  screen_.set_cursor_visible(true);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[21;42Ha\x1b[?25h");

  put(screen_, 21, 43, "b", kNormalAttribute);
  screen_.set_cursor(21, 44);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[?25lb\x1b[?25h");

  screen_.set_cursor(22, 1);
  screen_.set_cursor_visible(false);
  EXPECT_EQ(render(shown_, screen_, {25, 80}), "\x1b[22;1H\x1b[?25l");
}

TEST_F(RendererTest, TwentyFourRowsLeaveOutRowTwentyFive) {
  put(screen_, 24, 1, "last", kNormalAttribute);
  put(screen_, 25, 1, "hidden", kNormalAttribute);
  screen_.set_cursor(25, 3);

  const std::string bytes = render(shown_, screen_, {24, 80});
  EXPECT_EQ(glyphs(bytes).size(), 1920u);
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[25;"), std::string::npos);
  // A cursor on row 25 stands on the last row the terminal has.
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "\x1b[24;3H");
}

TEST_F(RendererTest, LargerTerminalHasTheScreenAtTheTopLeft) {
  put(screen_, 1, 80, "x", kNormalAttribute);
  put(screen_, 2, 1, "y", kNormalAttribute);
  const std::string bytes = render(shown_, screen_, {40, 132});
  EXPECT_EQ(glyphs(bytes).size(), 2000u);
  EXPECT_NE(bytes.find("x\x1b[2;1Hy"), std::string::npos);
}

TEST_F(RendererTest, SmallWindowGetsTheNoticeAndGrowingDrawsTheScreenAgain) {
  settle();
  put(screen_, 10, 1, "kept in the model", kNormalAttribute);
  request_redraw(shown_);
  EXPECT_EQ(render(shown_, screen_, {24, 79}),
            "\x1b[0m\x1b[2J\x1b[12;14HPlease make the window at least 80 columns by 24 rows"
            "\x1b[13;1H");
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
  EXPECT_EQ(redrawn.substr(0, 8), "\x1b[0m\x1b[2J");
  EXPECT_EQ(glyphs(redrawn).size(), 1920u);
  EXPECT_NE(redrawn.find("kept in the model"), std::string::npos);
  EXPECT_NE(redrawn.find("more"), std::string::npos);
}

}  // namespace
}  // namespace cvrisk
