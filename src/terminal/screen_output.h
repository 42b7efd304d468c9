#pragma once

#include <cstdint>
#include <optional>

#include "console/screen.h"
#include "terminal/byte_sink.h"
#include "terminal/cursor_moves.h"
#include "terminal/pen.h"
#include "terminal/renderer.h"
#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// A terminal's capabilities with what every frame works out from them, once.
struct TerminalSetup {
  explicit TerminalSetup(TerminalCapabilities capabilities);
  TerminalSetup(const TerminalSetup&) = delete;
  TerminalSetup& operator=(const TerminalSetup&) = delete;

  // Apart from every other set-up of the process, so that what one worked out is never taken
  // for another's, wherever it stands in memory.
  const std::uint64_t id;
  const TerminalCapabilities caps;
  const Pens pens;
  const CursorMoves moves;
  const bool wraps;          // autowrap stays on for the run
  const bool wraps_at_once;  // and moves to the next row as soon as the last column is written
  const bool hides_cursor;
  // How the whole display is erased, if at all, and what the least erase costs.
  const bool can_erase_display;
  const int least_erase;
};

// The terminal's cursor, pen and cursor visibility as a frame's bytes go out, and the control
// functions a frame is made of, each sent with one function into one sink. The cells are the
// frame plan's: every row a frame draws ends as the model's row.
class ScreenOutput {
 public:
  ScreenOutput(const TerminalSetup& setup, ByteSink& sink, const TerminalState& shown,
               TerminalSize size);
  // Where `other` stands, sending into `sink`: for weighing what to do next.
  ScreenOutput(const ScreenOutput& other, ByteSink& sink);

  const TerminalSetup& setup() const { return setup_; }
  TerminalSize size() const { return size_; }
  std::optional<int> row() const { return row_; }
  std::optional<int> column() const { return column_; }
  const MaybePen& pen() const { return pen_; }
  int cost() const { return sink_.count(); }
  // Bit n for each row n that the frame wrote or erased.
  std::uint32_t touched_rows() const { return touched_; }

  void move_to(int row, int column);
  int move_cost(int row, int column) const { return setup_.moves.cost(row_, column_, row, column); }
  void set_pen(Pen pen);
  // Writes `count` cells at the cursor, each with its attribute's pen; a blank keeps a pen that
  // writes it alike. Writing the last column of a row leaves the cursor unknown (autowrap may
  // have moved it).
  void write(const Cell* cells, int count);
  void write(const Cell& cell) { write(&cell, 1); }
  // ECH: erases `count` cells from the cursor, which stays.
  void erase_chars(int count);
  // EL: erases to the end of the row.
  void erase_line();
  // ED: erases this row from the cursor and every row below it.
  void erase_below();
  // The whole display erased; the cursor stays, or goes home with `clear`.
  void erase_display();
  // Rows 1-24 scroll up by `count` on the terminal; row 25 stays. Needs scroll_up_cost() below
  // kInfinite.
  void scroll_up(int count);
  // The least that scroll takes (the move to row 24 left out).
  static int scroll_up_cost(const TerminalSetup& setup, TerminalSize size, int count);
  // ICH 1: a blank inserted at the cursor, the rest of the row moving right.
  void insert_blank();
  bool can_insert_blank() const { return slide_cost(true, 1) < kInfinite; }
  // The row's cells from the cursor on moved sideways by `count`: blanks inserted (ICH) or
  // cells deleted (DCH); the cursor stays.
  void slide(bool insert, int count);
  int slide_cost(bool insert, int count) const;
  // Puts the cursor at (row, column), re-sending the cells of `wanted` on the way along the
  // row where that is shorter than a move.
  void place_cursor(const Screen& wanted, int row, int column);
  void hide_cursor();
  void show_cursor(bool visible);
  // Where the cursor stands, the pen and the cursor's visibility.
  struct End {
    std::optional<int> row;
    std::optional<int> column;
    MaybePen pen;
    std::optional<bool> cursor_visible;
    // Into `shown`.
    void store(TerminalState& shown) const;
  };
  End end() const { return {row_, column_, pen_, cursor_visible_}; }

 private:
  void touch(int row) { touched_ |= 1u << row; }

  const TerminalSetup& setup_;
  ByteSink& sink_;
  TerminalSize size_;
  std::optional<int> row_;
  std::optional<int> column_;
  MaybePen pen_;
  std::optional<bool> cursor_visible_;
  std::uint32_t touched_ = 0;
};

}  // namespace cvrisk
