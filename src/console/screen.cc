/*
 * Writes characters into the cell array and keeps the cursor inside it. write_char stores a cell
 * and calls new_line once column 80 is filled; new_line decides whether the cursor goes down or
 * the text scrolls. Nothing here reaches a terminal: readers compare copies of the model.
 */
#include "console/screen.h"

#include <algorithm>

namespace cvrisk {

std::string Screen::row_text(int row) const {
  std::string text;
  text.reserve(kScreenColumns);
  for (int column = 1; column <= kScreenColumns; ++column) {
    text.push_back(cell(row, column).character);
  }
  return text;
}

void Screen::set_cursor(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
}

void Screen::clear() {
  cells_.fill(Cell{' ', attribute_});
  set_cursor(1, 1);
  ++clear_count_;
}

void Screen::write_char(char character) {
  cell(cursor_row_, cursor_column_) = Cell{character, attribute_};
  ++cursor_column_;
  // Wrapping now, not at the next write, keeps the column within 1-80, so the next write needs no
  // check.
  if (cursor_column_ > kScreenColumns) {
    new_line();
  }
}

void Screen::new_line() {
  cursor_column_ = 1;
  if (cursor_row_ < kScrollRows) {
    ++cursor_row_;
    return;
  }
  scroll_up();
  cursor_row_ = kScrollRows;
}

void Screen::cursor_back() {
  if (cursor_column_ > 1) {
    --cursor_column_;
  } else if (cursor_row_ > 1) {
    --cursor_row_;
    cursor_column_ = kScreenColumns;
  }
}

void Screen::scroll_up() {
  auto first = cells_.begin();
  // index(24, 1) is 1840: cells 80-1919 move to 0-1839, cells 1840-1919 are blanked, and row 25
  // from 1920 on is untouched. The ranges overlap, which std::copy allows as the target begins
  // before the source.
  auto last_row = first + index(kScrollRows, 1);
  std::copy(first + kScreenColumns, last_row + kScreenColumns, first);
  std::fill(last_row, last_row + kScreenColumns, Cell{' ', attribute_});
  ++scroll_count_;
}

}  // namespace cvrisk
