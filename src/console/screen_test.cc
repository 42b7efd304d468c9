/*
 * Checks the screen model alone, without a console or terminal: wrapping, attributes, scrolling,
 * stepping back and clearing. The tests that scroll or clear start from numbered_screen, whose
 * rows carry their own numbers, and then read the text back to see which row went where.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fakes/golden_screen.h"

namespace cvrisk {
namespace {

// Row r holds "row r" from column 1, so moved rows can be told apart.
Screen numbered_screen() {
  Screen screen;
  // At most six characters go on a row, so nothing wraps or scrolls, not even on rows 24 and 25,
  // and both counters are still 0 afterwards.
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.set_cursor(row, 1);
    for (char c : "row " + std::to_string(row)) screen.write_char(c);
  }
  return screen;
}

TEST(Screen, WritingColumn80WrapsAtOnce) {
  Screen screen;
  screen.set_cursor(3, 79);
  screen.write_char('a');
  screen.write_char('b');
  EXPECT_EQ(screen.cursor_row(), 4);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cell(3, 80).character, 'b');
}

TEST(Screen, WrittenCellsTakeTheCurrentAttribute) {
  Screen screen;
  screen.set_attribute(0x9e);
  screen.set_cursor(2, 5);
  screen.write_char('x');
  EXPECT_EQ(screen.cell(2, 5), (Cell{'x', 0x9e}));
  // The neighbour keeps its old attribute: setting one does not repaint the screen.
  EXPECT_EQ(screen.cell(2, 6), (Cell{' ', kNormalAttribute}));
}

TEST(Screen, NewLineMovesDownOrScrolls) {
  struct Case {
    int from_row;
    int to_row;
    bool scrolls;
  };
  // Rows 23 and 24 lie on the two sides of the scroll limit. Row 25 scrolls as well, and the
  // cursor then goes up to row 24.
  const Case cases[] = {{1, 2, false}, {23, 24, false}, {24, 24, true}, {25, 24, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("from row " + std::to_string(c.from_row));
    Screen screen = numbered_screen();
    screen.set_attribute(0x17);
    screen.set_cursor(c.from_row, 40);
    const std::uint64_t scrolls = screen.scroll_count();
    screen.new_line();
    EXPECT_EQ(screen.scroll_count() - scrolls, c.scrolls ? 1u : 0u);
    EXPECT_EQ(screen.cursor_row(), c.to_row);
    EXPECT_EQ(screen.cursor_column(), 1);
    // Six characters include the blank after a one-digit number, which tells row 2 from row 20.
    EXPECT_EQ(screen.row_text(1).substr(0, 6), c.scrolls ? "row 2 " : "row 1 ");
    EXPECT_EQ(screen.row_text(25).substr(0, 6), "row 25");
    if (c.scrolls) {
      EXPECT_EQ(screen.row_text(23).substr(0, 6), "row 24");
      EXPECT_EQ(screen.row_text(24), std::string(80, ' '));
      // The rows were written in the normal attribute, so 0x17 can come only from blanking the new
      // row 24.
      EXPECT_EQ(screen.cell(24, 80).attribute, 0x17);
    }
  }
}

TEST(Screen, WrapOnRow24ScrollsAndKeepsRow25) {
  Screen screen = numbered_screen();
  screen.set_cursor(24, 80);
  screen.write_char('z');
  // z was written in row 24, column 80; the wrap that followed scrolled it up to row 23.
  EXPECT_EQ(screen.cell(23, 80).character, 'z');
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.row_text(25).substr(0, 6), "row 25");
}

TEST(Screen, CursorBack) {
  struct Case {
    int row, column, to_row, to_column;
  };
  const Case cases[] = {{5, 10, 5, 9}, {5, 1, 4, 80}, {1, 1, 1, 1}, {25, 1, 24, 80}};
  for (const Case& c : cases) {
    Screen screen;
    screen.set_cursor(c.row, c.column);
    screen.cursor_back();
    EXPECT_EQ(screen.cursor_row(), c.to_row) << c.row << "," << c.column;
    EXPECT_EQ(screen.cursor_column(), c.to_column) << c.row << "," << c.column;
  }
}

TEST(Screen, ClearBlanksAllRowsInTheCurrentAttribute) {
  Screen screen = numbered_screen();
  screen.set_attribute(0x20);
  // A new screen has a hidden cursor, so it is made visible first to show that clear leaves
  // visibility alone.
  screen.set_cursor_visible(true);
  screen.clear();
  EXPECT_EQ(screen.clear_count(), 1u);
  EXPECT_TRUE(screen_is(screen, std::vector<std::string>(25, "")));
  EXPECT_EQ(screen.cell(25, 80).attribute, 0x20);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_TRUE(screen.cursor_visible());
}

}  // namespace
}  // namespace cvrisk
