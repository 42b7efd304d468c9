#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvrisk {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
// Rows 1 to 24 scroll; row 25 never does.
inline constexpr int kScrollRows = 24;
// Light grey (the normal white of a text screen) on black, the attribute a run starts with.
inline constexpr std::uint8_t kNormalAttribute = 7;

// Attribute byte: bits 0-3 foreground (0-15), bits 4-6 background (0-7), bit 7 blink.
struct Cell {
  char character = ' ';
  std::uint8_t attribute = kNormalAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80x25 text screen as plain data. Rows and columns count from 1.
class Screen {
 public:
  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  Cell& cell(int row, int column) { return cells_[index(row, column)]; }
  // The 80 characters of a row.
  std::string row_text(int row) const;

  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool cursor_visible() const { return cursor_visible_; }
  std::uint8_t attribute() const { return attribute_; }
  int border() const { return border_; }
  // How often the screen was cleared, and rows 1-24 scrolled, since it was made: what a reader
  // who saw an earlier copy needs in order to tell moved or wiped rows from changed ones.
  std::uint64_t clear_count() const { return clear_count_; }
  std::uint64_t scroll_count() const { return scroll_count_; }

  // Precondition: 1 <= row <= 25, 1 <= column <= 80.
  void set_cursor(int row, int column);
  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }
  void set_attribute(std::uint8_t attribute) { attribute_ = attribute; }
  void set_border(int border) { border_ = border; }

  // All 2000 cells blank in the current attribute; cursor to row 1, column 1.
  void clear();
  // Puts the character in the current attribute at the cursor and advances; past column 80 a
  // new line follows at once.
  void write_char(char character);
  // Column 1 of the next row; on row 24 rows 2-24 move up and row 24 is blanked, and from
  // row 25 the same happens with the cursor moving to row 24. Row 25 keeps its contents.
  void new_line();
  // One cell back: column 1 goes to column 80 of the row above; row 1, column 1 stays.
  void cursor_back();

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>(row - 1) * kScreenColumns +
           static_cast<std::size_t>(column - 1);
  }
  void scroll_up();

  std::array<Cell, std::size_t{kScreenRows} * kScreenColumns> cells_{};
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_visible_ = false;
  std::uint8_t attribute_ = kNormalAttribute;
  int border_ = 0;
  std::uint64_t clear_count_ = 0;
  std::uint64_t scroll_count_ = 0;
};

}  // namespace cvrisk
