#include "terminal/plain_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cvrisk {
namespace {

void write_at(Screen& screen, int row, int column, std::string_view text) {
  screen.set_cursor(row, column);
  for (char c : text) screen.write_char(c);
}

// A cleared screen as the title draws it: text on rows 3, 5 and 9, the cursor parked below.
Screen title_like() {
  Screen screen;
  screen.clear();
  write_at(screen, 3, 10, "FIRST LINE   ");
  write_at(screen, 5, 1, "second");
  write_at(screen, 9, 20, "Press a key");
  screen.set_cursor(10, 1);
  return screen;
}

TEST(PlainLines, ClearedScreenIsWholeAfterOneEmptyLineWithBlankRunsAsOneEmptyLine) {
  // Rows 1-2 merge into the first empty line, rows 6-8 become one, rows 10-25 none.
  EXPECT_EQ(plain_lines(Screen{}, title_like(), false),
            "\n"
            "         FIRST LINE\n"
            "\n"
            "second\n"
            "\n"
            "                   Press a key\n");
}

TEST(PlainLines, OnlyChangedRowsWithoutAClear) {
  const Screen seen = title_like();
  Screen now = seen;
  write_at(now, 5, 1, "SECOND");
  write_at(now, 7, 1, "new");
  write_at(now, 9, 1, "           ");  // the key prompt wiped
  now.set_attribute(0x1e);
  write_at(now, 3, 10, "FIRST");  // the same letters in other colours
  EXPECT_EQ(plain_lines(seen, now, false), "SECOND\nnew\n");
  EXPECT_EQ(plain_lines(now, now, false), "");
}

TEST(PlainLines, LineInputRowComesLastUpToTheCursorChangedOrNot) {
  Screen screen = title_like();
  write_at(screen, 12, 30, "QUESTION ? old answer");
  screen.set_cursor(12, 41);  // just after "? ": the old answer stays right of the cursor
  EXPECT_EQ(plain_lines(title_like(), screen, true), "                             QUESTION ? ");
  // Asked again with nothing changed: the prompt still comes, so that the typing has a place.
  EXPECT_EQ(plain_lines(screen, screen, true), "                             QUESTION ? ");
  // A blank run above the prompt is one empty line, as between two text rows.
  Screen cleared;
  cleared.clear();
  write_at(cleared, 2, 1, "heading");
  write_at(cleared, 6, 1, "? ");
  EXPECT_EQ(plain_lines(Screen{}, cleared, true), "\nheading\n\n? ");
}

TEST(PlainLines, RowsMovedUpByAScrollAreNotWrittenAgain) {
  Screen seen;
  for (int row = 1; row <= kScreenRows; ++row) write_at(seen, row, 1, "row " + std::to_string(row));
  Screen now = seen;
  now.set_cursor(24, 1);
  now.new_line();
  now.new_line();
  write_at(now, 24, 1, "bottom");
  // Rows 23 and 24 came in blank; row 25 never moves.
  EXPECT_EQ(plain_lines(seen, now, false), "bottom\n");

  // More scrolls than rows: whatever is left is new.
  Screen far = seen;
  for (int i = 0; i < 30; ++i) far.new_line();
  write_at(far, 1, 1, "top");
  EXPECT_EQ(plain_lines(seen, far, false), "top\n");
}

}  // namespace
}  // namespace cvrisk
