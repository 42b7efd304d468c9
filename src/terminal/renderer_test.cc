#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

// The characters a terminal would show, with every CSI sequence and control left out.
std::string glyphs(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      if (static_cast<unsigned char>(bytes[i]) >= 0x20) text += bytes[i];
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

TerminalCapabilities entry(const char* term) {
  CapabilitiesRead read = read_capabilities(term, -1);
  EXPECT_TRUE(read.capabilities) << term << ": " << read.error;
  return read.capabilities ? std::move(*read.capabilities) : builtin_xterm_capabilities();
}

// A renderer for one terminal and the screen it draws; the built-in xterm set unless a test
// names an entry.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() { screen_.clear(); }
  void use(const char* term) { renderer_ = Renderer(entry(term)); }
  std::string render(TerminalState& shown, const Screen& screen, TerminalSize size) {
    return std::string(renderer_.render(shown, screen, size));
  }
  std::string render(TerminalSize size = {}) { return render(shown_, screen_, size); }
  // Brings `shown_` up to date so the next render shows only what a test changes.
  void settle(TerminalSize size = {}) { render(size); }

  Renderer renderer_{builtin_xterm_capabilities()};
  Screen screen_;
  TerminalState shown_;
};

TEST_F(RendererTest, FirstFrameErasesTheDisplayOnceInTheTextColoursAndWritesOnlyText) {
  put(screen_, 25, 1, "status", kNormalAttribute);
  put(screen_, 3, 5, "x", kNormalAttribute);
  screen_.set_cursor(3, 6);
  EXPECT_EQ(render(), "\x1b[?25l\x1b[0;37;40m\x1b[2J\x1b[3;5Hx\x1b[25d\rstatus\x1b[3d\b");
}

TEST_F(RendererTest, NextFrameSendsOnlyTheChangedCellsWithTheShortestMoves) {
  put(screen_, 5, 10, "XYZ abc", kNormalAttribute);
  settle();
  put(screen_, 5, 10, "x", kNormalAttribute);
  put(screen_, 5, 12, "z", kNormalAttribute);        // the unchanged cell between is re-sent
  put(screen_, 7, 10, "Q", kNormalAttribute);        // two rows down: line feeds keep the column
  screen_.cell(8, 8) = Cell{' ', kNormalAttribute};  // written, but as it was: not sent
  screen_.set_cursor(7, 11);

  // Three backspaces are shorter than CUB 3.
  EXPECT_EQ(render(), "\x1b[5;10HxYz\n\n\b\b\bQ");
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, BlanksAreErasedWhereThatIsShorter) {
  put(screen_, 4, 1, "a long line of text that goes on", kNormalAttribute);
  put(screen_, 6, 1, "left            middle part      right", kNormalAttribute);
  settle();
  put(screen_, 4, 1, "a lo                             ", kNormalAttribute);
  put(screen_, 6, 17, "           ", kNormalAttribute);
  screen_.set_cursor(1, 1);
  // EL for the end of row 4, ECH for the middle of row 6.
  EXPECT_EQ(render(), "\x1b[4;5H\x1b[K\x1b[6;17H\x1b[11X\x1b[H");
}

TEST_F(RendererTest, ColourIsSetOnlyWhereTheAttributeChangesAndOnlyInWhatChanges) {
  settle();
  put(screen_, 3, 1, "ab", kNormalAttribute);
  put(screen_, 3, 3, "cd", 0x1e);  // yellow on blue
  put(screen_, 3, 5, "e", kNormalAttribute);
  put(screen_, 3, 6, "f", 0x87);  // blinking

  EXPECT_EQ(render(), "\n\nab\x1b[93;44mcd\x1b[37;40me\x1b[5mf\x1b[H");
  // The entry has no SGR that ends blinking alone: SGR 0 and the colours again.
  put(screen_, 3, 7, "g", kNormalAttribute);
  screen_.set_cursor(3, 8);
  EXPECT_EQ(render(), "\x1b[3;7H\x1b[0;37;40mg");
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
  // DECSTBM 1-24, VPA to the region's last row, two line feeds there (shorter than SU 2),
  // DECSTBM over the whole screen; the cursor is placed afresh.
  EXPECT_EQ(render({}), "\x1b[1;24r\x1b[24d\n\n\x1b[1;25r\x1b[24;1Hnew");
}

// From light grey on black, one cell in each attribute.
TEST_F(RendererTest, PcColoursShowAsTheAnsiColoursOfTheSameLook) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, ""},               // light grey on black, the pen already
      {0x01, "\x1b[34m"},       // PC blue is ANSI 4
      {0x04, "\x1b[31m"},       // PC red is ANSI 1
      {0x06, "\x1b[33m"},       // brown
      {0x08, "\x1b[90m"},       // dark grey: the bright form of black
      {0x0f, "\x1b[97m"},       // white
      {0x1e, "\x1b[93;44m"},    // yellow on blue
      {0x70, "\x1b[30;47m"},    // black on light grey
      {0xc4, "\x1b[31;41;5m"},  // bit 7 blinks; background red
  };
  for (const auto& c : cases) {
    TerminalState shown;
    Screen screen;
    screen.clear();
    render(shown, screen, {});
    screen.cell(1, 1) = Cell{'x', c.attribute};
    screen.set_cursor(1, 2);
    EXPECT_EQ(render(shown, screen, {}), std::string(c.sgr) + "x") << int{c.attribute};
  }
}

TEST_F(RendererTest, TypingWithTheCursorVisibleSendsTheCharacterAloneAndAJumpHidesIt) {
  put(screen_, 21, 40, "? ", kNormalAttribute);
  screen_.set_cursor(21, 42);
  screen_.set_cursor_visible(true);
  settle();

  put(screen_, 21, 42, "4", kNormalAttribute);
  screen_.set_cursor(21, 43);
  EXPECT_EQ(render({}), "4");

  // Backspace: the cursor stays on its row, so it stays visible.
  put(screen_, 21, 42, " ", kNormalAttribute);
  screen_.set_cursor(21, 42);
  EXPECT_EQ(render(), "\b \b");

  // Text elsewhere: hidden while it is written, shown again at the end.
  put(screen_, 5, 1, "x", kNormalAttribute);
  EXPECT_EQ(render(), "\x1b[?25l\x1b[5d\rx\x1b[21;42H\x1b[?25h");

  screen_.set_cursor(22, 1);
  screen_.set_cursor_visible(false);
  EXPECT_EQ(render(), "\n\r\x1b[?25l");
}

TEST_F(RendererTest, ChangedScreensAreErasedWhereThatIsShorter) {
  put(screen_, 8, 25, "CARDIOVASCULAR RISK CALCULATION", kNormalAttribute);
  put(screen_, 22, 28, "Press any key to Continue", kNormalAttribute);
  render({});
  render({});

  // A screen of other text in other places: cheaper erased than changed cell by cell, here
  // from the cursor at the top.
  screen_.clear();
  for (int row = 5; row <= 17; row += 2) {
    put(screen_, row, 16, "Answer the questions which follow with the appropriate", 7);
  }
  EXPECT_EQ(render({}).substr(0, 10), "\x1b[J\x1b[5;16H");

  // Only the lower rows change: those are erased, the rows above stay.
  put(screen_, 15, 16, "numerical entries to evaluate YOUR RISK !              ", 7);
  put(screen_, 17, 16, "                                                      ", 7);
  EXPECT_EQ(render({}), "\x1b[15;16H\x1b[Jnumerical entries to evaluate YOUR RISK !\x1b[H");
}

TEST_F(RendererTest, TwentyFourRowsLeaveOutRowTwentyFive) {
  put(screen_, 24, 1, "last", kNormalAttribute);
  put(screen_, 25, 1, "hidden", kNormalAttribute);
  screen_.set_cursor(25, 3);

  const std::string bytes = render({24, 80});
  EXPECT_EQ(glyphs(bytes), "last");
  // A cursor on row 25 stands on the last row the terminal has.
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "last\b\b");
}

TEST_F(RendererTest, LargerTerminalHasTheScreenAtTheTopLeftAndNoColourBeyondIt) {
  put(screen_, 1, 80, "x", kNormalAttribute);
  put(screen_, 2, 1, "y", kNormalAttribute);
  settle({40, 132});
  // A blue row end is erased with ECH, which stops at column 80; EL would paint past it.
  for (int column = 40; column <= 80; ++column) screen_.cell(2, column) = Cell{' ', 0x17};
  const std::string bytes = render({40, 132});
  EXPECT_EQ(bytes.find("\x1b[K"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[41X"), std::string::npos);
}

TEST_F(RendererTest, SmallWindowGetsTheNoticeAndGrowingDrawsTheScreenAgain) {
  settle();
  put(screen_, 10, 1, "kept in the model", kNormalAttribute);
  request_redraw(shown_);
  EXPECT_EQ(render({24, 79}),
            "\x1b[?25l\x1b[m\x1b[2J\x1b[12;14HPlease make the window at least 80 columns by 24 rows"
            "\x1b[13;1H");
  // The notice stays while the window stays small, whatever the model does.
  put(screen_, 11, 1, "more", kNormalAttribute);
  EXPECT_EQ(render({24, 79}), "");

  request_redraw(shown_);
  const std::string narrow = render({10, 20});
  EXPECT_NE(narrow.find("\x1b[4;3HPlease make the"), std::string::npos);
  EXPECT_NE(narrow.find("\x1b[5;2Hwindow at least 80"), std::string::npos);
  EXPECT_NE(narrow.find("\x1b[6;2Hcolumns by 24 rows"), std::string::npos);

  request_redraw(shown_);
  const std::string grown = render({23, 80});
  EXPECT_NE(grown.find("Please make"), std::string::npos) << "80x23 is still too small";

  request_redraw(shown_);
  const std::string redrawn = render({24, 80});
  // The display erased in the text's colours before anything is drawn.
  EXPECT_EQ(redrawn.substr(0, 20), "\x1b[?25l\x1b[0;37;40m\x1b[2J") << redrawn;
  EXPECT_NE(redrawn.find("kept in the model"), std::string::npos);
  EXPECT_NE(redrawn.find("more"), std::string::npos);
}

// The Linux console has no SU (indn): rows 1-24 scroll by line feeds at the region's last row.
TEST_F(RendererTest, WithoutIndnRowsScrollByLineFeedsInTheRegion) {
  use("linux");
  for (int row = 1; row <= 24; ++row) put(screen_, row, 1, "row " + std::to_string(row), 7);
  put(screen_, 25, 1, "status", kNormalAttribute);
  settle();
  screen_.set_cursor(24, 1);
  for (int i = 0; i < 6; ++i) screen_.new_line();
  EXPECT_EQ(render({}), "\x1b[1;24r\x1b[24d\n\n\n\n\n\n\x1b[1;25r\x1b[24;1H");
}

// ansi has no scroll region: with row 25 to keep, rows 1-24 cannot scroll on the terminal;
// without it the whole screen scrolls, from its last row.
TEST_F(RendererTest, WithoutARegionOnlyAWholeScreenScrolls) {
  use("ansi");
  for (int row = 1; row <= 24; ++row) put(screen_, row, 1, "row " + std::to_string(row), 7);
  const Screen before = screen_;
  screen_.set_cursor(24, 1);
  for (int i = 0; i < 6; ++i) screen_.new_line();
  for (const TerminalSize size : {TerminalSize{25, 80}, TerminalSize{24, 80}}) {
    TerminalState shown;
    render(shown, before, size);
    const std::string bytes = render(shown, screen_, size);
    // Without bce the rows scrolled in are erased with the default pen.
    if (size.rows == 24) {
      EXPECT_NE(bytes.find("\x1b[m\x1b[24d\x1b[6S"), std::string::npos) << bytes;
    } else {
      EXPECT_EQ(bytes.find('S'), std::string::npos) << bytes;
    }
  }
}

TEST_F(RendererTest, OnlyTheSlidesAndMovesTheEntryHasAreUsed) {
  const struct {
    const char* term;
    const char* bytes;
  } cases[] = {
      // DCH 3, then CHA.
      {"xterm-256color", "\x1b[5;10H\x1b[3P\x1b[60G"},
      // No DCH: the text written again; no CHA either: CUF.
      {"vt100", "\x1b[5;10Hdefghijklmnopqrstuvwxyz   \x1b[24C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    use(c.term);
    Screen screen;
    screen.clear();
    put(screen, 5, 10, "abcdefghijklmnopqrstuvwxyz", kNormalAttribute);
    TerminalState shown;
    render(shown, screen, {});
    put(screen, 5, 10, "defghijklmnopqrstuvwxyz   ", kNormalAttribute);
    screen.set_cursor(5, 60);
    EXPECT_EQ(render(shown, screen, {}), c.bytes);
  }
}

// screen has no bce: an erase fills with the terminal's own background, whatever the pen.
// Every erase is made with the default pen, so that erased cells look alike on any theme, and
// blanks on blue are written, not erased.
TEST_F(RendererTest, WithoutBceTheDefaultPenErasesAndColouredBlanksAreWritten) {
  use("screen");
  put(screen_, 3, 1, "plain text here", kNormalAttribute);
  put(screen_, 4, 1, "on blue", 0x17);
  settle();
  put(screen_, 3, 6, "          ", kNormalAttribute);
  put(screen_, 4, 1, "       ", kNormalAttribute);
  put(screen_, 5, 1, "x", 0x17);
  screen_.set_cursor(5, 2);
  EXPECT_EQ(render(), "\x1b[3;7H\x1b[m\x1b[K\n\r\x1b[K\n\x1b[37;44mx");
  put(screen_, 5, 2, "   ", 0x17);
  screen_.set_cursor(5, 5);
  EXPECT_EQ(render(), "   ");
}

// vt220 has no colours: a bright foreground shows as bold, a background as reverse video,
// blink as blink; light grey on black is the terminal's plain text.
TEST_F(RendererTest, WithoutColoursBrightIsBoldBackgroundIsReverseAndBlinkBlinks) {
  use("vt220");
  settle();
  put(screen_, 1, 1, "a", kNormalAttribute);
  put(screen_, 1, 2, "b", 0x0f);  // white
  put(screen_, 1, 3, "c", 0x17);  // on blue
  put(screen_, 1, 4, "d", 0x87);  // blinking
  put(screen_, 1, 5, "e", 0x01);  // blue: no colour to show
  screen_.set_cursor(1, 6);
  EXPECT_EQ(render(), "a\x1b[1mb\x1b[0;7mc\x1b[0;5md\x1b[me");
}

// The Linux console has 8 colours: a bright foreground is the normal one in bold.
TEST_F(RendererTest, EightColoursShowABrightForegroundAsBold) {
  use("linux");
  settle();
  put(screen_, 1, 1, "w", 0x0f);
  screen_.set_cursor(1, 2);
  EXPECT_EQ(render(), "\x1b[1mw");
}

// vt100 cannot hide the cursor: it stays visible, and no frame tries to hide it.
TEST_F(RendererTest, WithoutCivisTheCursorStaysVisible) {
  use("vt100");
  put(screen_, 21, 40, "? ", kNormalAttribute);
  screen_.set_cursor(21, 42);
  screen_.set_cursor_visible(true);
  settle();
  put(screen_, 5, 1, "x", kNormalAttribute);
  screen_.set_cursor_visible(false);
  const std::string bytes = render();
  EXPECT_EQ(bytes.find("\x1b[?25"), std::string::npos) << bytes;
  EXPECT_EQ(glyphs(bytes), "x");
}

// ansi keeps autowrap on and wraps as soon as the last column is written: the last cell of
// the last row goes in at column 79 and is pushed into column 80 by ICH, so that nothing
// scrolls.
TEST_F(RendererTest, TheLastCellOfAWrappingTerminalIsWrittenWithAnInsert) {
  use("ansi");
  settle();
  put(screen_, 25, 79, "yz", kNormalAttribute);
  screen_.set_cursor(1, 1);
  EXPECT_EQ(render(), "\x1b[25;79H\x1b[37;40mz\x1b[D\x1b[1@y\x1b[H");
}

// A terminal that can erase nothing gets every cell of the first frame written.
TEST_F(RendererTest, WithoutAnyEraseEveryCellIsWritten) {
  TerminalCapabilities caps = builtin_xterm_capabilities();
  caps.clear.clear();
  caps.ed.clear();
  caps.el.clear();
  caps.ech = ParameterString();
  caps.derive();
  renderer_ = Renderer(std::move(caps));
  put(screen_, 3, 5, "x", kNormalAttribute);
  const std::string bytes = render();
  EXPECT_EQ(glyphs(bytes).size(), std::size_t{kScreenRows} * kScreenColumns);
  EXPECT_EQ(glyphs(bytes).find('x'), std::size_t{2} * kScreenColumns + 4);
  EXPECT_EQ(render(), "");
}

}  // namespace
}  // namespace cvrisk
