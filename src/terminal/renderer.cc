#include "terminal/renderer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace cvrisk {
namespace {

// Shown, word-wrapped and centred, on a window too small for the text area.
constexpr std::string_view kSmallWindowNotice =
    "Please make the window at least 80 columns by 24 rows";

constexpr int kNoRow = 0;

// The attribute the terminal writes and erases with, when known. The search's hottest calls
// take it by reference: passed by value, its two bytes stall on store forwarding.
using Pen = std::optional<std::uint8_t>;

// The PC numbers colours blue=1, green=2, red=4; ANSI numbers them red=1, green=2, blue=4.
int ansi_colour(int pc_colour) {
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// Only codes 32-126 reach the model; anything else must not upset the terminal's decoder.
char glyph(char character) {
  const auto code = static_cast<unsigned char>(character);
  return code >= 32 && code <= 126 ? character : '?';
}

bool is_blank(const Cell& cell) { return cell.character == ' '; }
int background(int attribute) { return (attribute >> 4) & 0x07; }

// What a user sees: a blank shows only its background.
bool looks_same(const Cell& a, const Cell& b) {
  if (is_blank(a) || is_blank(b)) {
    return is_blank(a) && is_blank(b) && background(a.attribute) == background(b.attribute);
  }
  return glyph(a.character) == glyph(b.character) && a.attribute == b.attribute;
}

void append_number(std::string& out, int value) { out += std::to_string(value); }

// A CSI sequence with one parameter, left out when it is the default 1.
std::string csi_count(int count, char final_byte) {
  std::string out = "\x1b[";
  if (count != 1) append_number(out, count);
  out += final_byte;
  return out;
}

const std::string& shorter(const std::string& a, const std::string& b) {
  return b.size() < a.size() ? b : a;
}

// CUP: cursor position, both counting from 1, with the defaults left out.
std::string cursor_position(int row, int column) {
  std::string out = "\x1b[";
  if (row != 1) append_number(out, row);
  if (column != 1) {
    out += ';';
    append_number(out, column);
  }
  out += 'H';
  return out;
}

// Along the row, from `from` (unknown allowed) to `to`.
std::string horizontal_move(std::optional<int> from, int to) {
  if (from == to) return "";
  std::string best = csi_count(to, 'G');    // CHA: cursor character absolute
  if (to == 1) return shorter(best, "\r");  // CR
  std::string from_margin = "\r";           // CR, then CUF
  from_margin += csi_count(to - 1, 'C');
  best = shorter(best, from_margin);
  if (!from) return best;
  if (to > *from) return shorter(best, csi_count(to - *from, 'C'));  // CUF: cursor forward
  if (*from - to == 1) return "\b";                                  // BS
  return shorter(best, csi_count(*from - to, 'D'));                  // CUB: cursor backward
}

// Down or up, keeping the column. Line feeds and reverse indexes never meet a margin: no scroll
// region is set while cells are drawn and the target row lies on the screen.
std::string vertical_move(int from, int to) {
  if (from == to) return "";
  std::string best = csi_count(to, 'd');  // VPA: line position absolute
  const int count = std::abs(to - from);
  if (to > from) {
    best = shorter(best, csi_count(count, 'B'));  // CUD: cursor down
    if (count <= 3) best = shorter(best, std::string(static_cast<std::size_t>(count), '\n'));
  } else {
    best = shorter(best, csi_count(count, 'A'));    // CUU: cursor up
    if (count == 1) best = shorter(best, "\x1bM");  // RI: reverse index
  }
  return best;
}

// The shortest way from (from_row, from_column) to (row, column); either of the first two may
// be unknown.
std::string cursor_move(std::optional<int> from_row, std::optional<int> from_column, int row,
                        int column) {
  if (from_row == row && from_column == column) return "";
  std::string best = cursor_position(row, column);
  if (!from_row) return best;
  best = shorter(best, vertical_move(*from_row, row) + horizontal_move(from_column, column));
  return best;
}

// SGR: from the pen `was` (unknown allowed) to `to`, naming only what changes.
std::string sgr_change(const Pen& was, std::uint8_t to) {
  if (was == to) return "";
  if (!was) return sgr_for_attribute(to);
  const int from = *was;
  std::string out = "\x1b[";
  auto add = [&out](int parameter) {
    if (out.size() > 2) out += ';';
    append_number(out, parameter);
  };
  const int foreground = to & 0x0f;
  if ((from & 0x0f) != foreground) add((foreground < 8 ? 30 : 90) + ansi_colour(foreground & 7));
  if (background(from) != background(to)) add(40 + ansi_colour(background(to)));
  if ((from & 0x80) != (to & 0x80)) add((to & 0x80) ? 5 : 25);  // blink on / off
  out += 'm';
  return out;
}

// The attribute to erase with so that erased cells show `background_colour`: the pen itself
// when it has that background already.
std::uint8_t erase_pen(Pen pen, std::uint8_t attribute_with_background) {
  if (pen && background(*pen) == background(attribute_with_background)) return *pen;
  return attribute_with_background;
}

// A row's cells, counting from 1 (index 0 unused).
using RowCells = std::array<Cell, kScreenColumns + 1>;

// Where the cursor and the pen stand when a row is begun.
struct RowStart {
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  Pen pen;
};

// Erasing leaves blanks on black whatever the wanted cells, so that nothing but black is ever
// erased outside the text area.
std::uint8_t black_pen(Pen pen) { return pen && background(*pen) == 0 ? *pen : kNormalAttribute; }

// Part of a row moved sideways by the terminal: from `column` on, `count` cells deleted (DCH,
// the rest moves left) or `count` blanks inserted (ICH, the rest moves right).
struct Shift {
  bool insert = false;
  int column = 0;
  int count = 0;

  std::string sequence() const { return csi_count(count, insert ? '@' : 'P'); }

  // The row after the shift; the cells moved in are blank in `pen`.
  RowCells applied(const RowCells& cells, std::uint8_t pen) const {
    RowCells result = cells;
    const Cell blank{' ', pen};
    for (int at = column; at <= kScreenColumns; ++at) {
      const int from = insert ? at - count : at + count;
      const bool moved = insert ? from >= column : from <= kScreenColumns;
      result[static_cast<std::size_t>(at)] = moved ? cells[static_cast<std::size_t>(from)] : blank;
    }
    return result;
  }
};

// The bytes of one frame and what the terminal shows after them.
class Frame {
 public:
  Frame(const TerminalState& shown, TerminalSize size)
      : shown_(shown), size_(size), rows_(std::min(size.rows, kScreenRows)) {}

  const std::string& bytes() const { return out_; }
  const TerminalState& shown() const { return shown_; }
  bool drew_away_from(int row) const { return touched_other_row_ || touched_row_ != row; }
  bool drew_anything() const { return touched_row_ != 0 || touched_other_row_; }
  // The bytes written up to the end of `row` (0 for none).
  std::size_t bytes_to_row(int row) const {
    return row == 0 ? 0 : row_ends_[static_cast<std::size_t>(row)];
  }
  void end_row(int row) {
    row_ends_[static_cast<std::size_t>(row)] = out_.size();
    row_end_cursors_[static_cast<std::size_t>(row)] = {shown_.cursor_row, shown_.cursor_column};
  }
  // What erasing from column 1 of `row` costs after the rows above it are drawn.
  std::size_t erase_cost_before(int row) const {
    const auto [cursor_row, cursor_column] = row_end_cursors_[static_cast<std::size_t>(row - 1)];
    return cursor_move(cursor_row, cursor_column, row, 1).size() + 3;
  }

  void move_to(int row, int column) {
    out_ += cursor_move(shown_.cursor_row, shown_.cursor_column, row, column);
    shown_.cursor_row = row;
    shown_.cursor_column = column;
  }

  // As move_to, but re-sends the cells on the way when that is shorter (they are as wanted and
  // the pen writes them as they look).
  void advance_to(const Screen& wanted, int row, int column) {
    const std::string move = cursor_move(shown_.cursor_row, shown_.cursor_column, row, column);
    const std::optional<int> from = shown_.cursor_column;
    if (shown_.cursor_row == row && from && *from < column && shown_.pen &&
        column - *from < static_cast<int>(move.size())) {
      bool same_look = true;
      for (int at = *from; at < column && same_look; ++at) {
        const Cell& cell = wanted.cell(row, at);
        const Cell written{cell.character, *shown_.pen};
        same_look = looks_same(shown_.cells.cell(row, at), cell) && looks_same(written, cell);
      }
      if (same_look) {
        for (int at = *from; at < column; ++at) out_ += glyph(wanted.cell(row, at).character);
        shown_.cursor_column = column;
        return;
      }
    }
    move_to(row, column);
  }

  void set_pen(std::uint8_t attribute) {
    out_ += sgr_change(shown_.pen, attribute);
    shown_.pen = attribute;
  }

  // Writes cell `column` of the cursor's row from `wanted`; a blank keeps the pen when the pen
  // has its background.
  void write(const Cell& wanted, int column) {
    if (!is_blank(wanted) || !shown_.pen ||
        background(*shown_.pen) != background(wanted.attribute)) {
      set_pen(wanted.attribute);
    }
    out_ += glyph(wanted.character);
    shown_.cells.cell(current_row(), column) = Cell{glyph(wanted.character), pen()};
    touch(current_row());
    // With autowrap off the cursor stays on the terminal's last column.
    shown_.cursor_column = column < size_.columns ? std::optional(column + 1) : std::nullopt;
  }

  RowCells row_cells(int row) const {
    RowCells cells;
    for (int column = 1; column <= kScreenColumns; ++column) {
      cells[static_cast<std::size_t>(column)] = shown_.cells.cell(row, column);
    }
    return cells;
  }

  // DCH / ICH at the cursor, which stays.
  void shift(int row, const Shift& shift) {
    out_ += shift.sequence();
    const RowCells cells = shift.applied(row_cells(row), pen());
    for (int column = 1; column <= kScreenColumns; ++column) {
      shown_.cells.cell(row, column) = cells[static_cast<std::size_t>(column)];
    }
    touch(row);
  }

  // ECH: erase `count` cells from the cursor, which stays.
  void erase_chars(int count) {
    out_ += csi_count(count, 'X');
    blank(current_row(), current_column(), current_column() + count - 1);
  }

  // EL 0: erase to the end of the line.
  void erase_line() {
    out_ += "\x1b[K";
    blank(current_row(), current_column(), kScreenColumns);
  }

  // ED 0 from column 1: erase this row and every row below it.
  void erase_below() {
    out_ += "\x1b[J";
    for (int row = current_row(); row <= rows_; ++row) blank(row, 1, kScreenColumns);
  }

  // ED 2: erase the whole display; the cursor stays.
  void erase_display() {
    out_ += "\x1b[2J";
    for (int row = 1; row <= rows_; ++row) blank(row, 1, kScreenColumns);
  }

  // Rows 1-24 move up by `count` as the model's do; row 25 stays.
  void scroll_up(int count) {
    if (size_.rows > kScrollRows) {
      out_ += "\x1b[1;24r";           // DECSTBM: scroll region rows 1-24
      out_ += csi_count(count, 'S');  // SU: scroll up
      out_ += "\x1b[r";               // DECSTBM: the whole screen again
      // Most terminals home the cursor on DECSTBM, not all: it is placed afresh.
      shown_.cursor_row.reset();
      shown_.cursor_column.reset();
    } else {
      out_ += csi_count(count, 'S');  // SU over the whole screen; the cursor stays
    }
    for (int row = 1; row <= kScrollRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        shown_.cells.cell(row, column) =
            row + count <= kScrollRows ? shown_.cells.cell(row + count, column) : Cell{' ', pen()};
      }
    }
    touched_other_row_ = true;
  }

  void show_cursor(bool visible) {
    if (shown_.cursor_visible == visible) return;
    out_ += visible ? "\x1b[?25h" : "\x1b[?25l";  // DECTCEM: show / hide the cursor
    shown_.cursor_visible = visible;
  }

  // Hides the cursor before everything written so far.
  void hide_cursor_first() {
    out_.insert(0, "\x1b[?25l");  // DECTCEM: hide the cursor
    shown_.cursor_visible = false;
  }

 private:
  // Cells are written and erased only after a move and with a pen set.
  int current_row() const { return shown_.cursor_row.value(); }
  int current_column() const { return shown_.cursor_column.value(); }
  std::uint8_t pen() const { return shown_.pen.value(); }

  void blank(int row, int first, int last) {
    for (int column = first; column <= last; ++column) {
      shown_.cells.cell(row, column) = Cell{' ', pen()};
    }
    touch(row);
  }

  void touch(int row) {
    if (touched_row_ == 0) touched_row_ = row;
    if (touched_row_ != row) touched_other_row_ = true;
  }

  TerminalState shown_;
  TerminalSize size_;
  int rows_;
  std::string out_;
  int touched_row_ = 0;
  bool touched_other_row_ = false;
  std::array<std::size_t, kScreenRows + 1> row_ends_{};
  std::array<std::pair<std::optional<int>, std::optional<int>>, kScreenRows + 1> row_end_cursors_{};
};

// The shifts that would bring the most text of `wanted` into place, one of each kind at most.
std::vector<Shift> promising_shifts(const RowCells& shown_row, const Screen& wanted, int row,
                                    TerminalSize size) {
  // Text cells as numbers, so that the search below stays cheap; -1 for a blank.
  std::array<int, kScreenColumns + 1> was{};
  std::array<int, kScreenColumns + 1> wants{};
  bool any_text = false;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& old_cell = shown_row[static_cast<std::size_t>(column)];
    const Cell& new_cell = wanted.cell(row, column);
    was[static_cast<std::size_t>(column)] =
        is_blank(old_cell) ? -1 : glyph(old_cell.character) * 256 + old_cell.attribute;
    wants[static_cast<std::size_t>(column)] =
        is_blank(new_cell) ? -2 : glyph(new_cell.character) * 256 + new_cell.attribute;
    any_text = any_text || !is_blank(old_cell);
  }
  if (!any_text) return {};
  auto matches = [&](int shown_column, int column) {
    return was[static_cast<std::size_t>(shown_column)] == wants[static_cast<std::size_t>(column)]
               ? 1
               : 0;
  };
  // Text pushed off the right end would show beyond the text area on a wider terminal.
  auto pushes_out_text = [&](int count) {
    if (size.columns == kScreenColumns) return false;
    for (int column = kScreenColumns - count + 1; column <= kScreenColumns; ++column) {
      const Cell& cell = shown_row[static_cast<std::size_t>(column)];
      if (!is_blank(cell) || background(cell.attribute) != 0) return true;
    }
    return false;
  };
  std::array<int, kScreenColumns + 1> in_place{};  // matches in columns 1..n unshifted
  for (int column = 1; column <= kScreenColumns; ++column) {
    in_place[static_cast<std::size_t>(column)] =
        in_place[static_cast<std::size_t>(column - 1)] + matches(column, column);
  }
  const int unshifted = in_place[kScreenColumns];
  constexpr int kWorthwhile = 6;
  std::vector<Shift> result;
  for (const bool insert : {false, true}) {
    Shift best;
    int best_gain = kWorthwhile - 1;
    for (int count = 1; count < kScreenColumns; ++count) {
      if (insert && pushes_out_text(count)) break;
      // From the right end leftwards: the matches from `column` on with the shift.
      int shifted = 0;
      for (int column = kScreenColumns; column >= 1; --column) {
        const int from = insert ? column - count : column + count;
        if (from >= 1 && from <= kScreenColumns) shifted += matches(from, column);
        const int start = insert ? column - count : column;
        if (start < 1) continue;
        const int gain = in_place[static_cast<std::size_t>(start - 1)] + shifted - unshifted;
        if (gain > best_gain) {
          best_gain = gain;
          best = Shift{insert, start, count};
        }
      }
    }
    if (best.count > 0) result.push_back(best);
  }
  return result;
}

// The cheapest way to bring one row from what the terminal shows to what is wanted: which
// cells to write (re-sending unchanged ones where that beats a cursor move), which runs of
// blanks to erase (ECH) and whether to erase the row's end (EL). A search over (next cell to
// settle, cursor column, pen), each step settling the next changed cell.
class RowPlan {
 public:
  enum class Kind { Write, EraseChars, EraseLine };
  struct Step {
    Kind kind = Kind::Write;
    int first = 0;  // where the step starts; the cursor goes there first
    int last = 0;   // the last cell written or erased
  };

  RowPlan(const RowCells& shown_row, RowStart start, const Screen& wanted, int row,
          TerminalSize size)
      : shown_(start), wanted_(wanted), row_(row), size_(size) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      changed_[static_cast<std::size_t>(column)] =
          !looks_same(shown_row[static_cast<std::size_t>(column)], wanted.cell(row, column));
    }
  }

  // The bytes the row takes.
  int cost() { return solve(1, kOffRow, shown_.pen).cost; }

  // The steps from the cursor and pen of the start.
  std::vector<Step> steps() {
    std::vector<Step> result;
    int next = 1;
    int cursor = kOffRow;
    Pen pen = shown_.pen;
    for (;;) {
      const Choice& choice = solve(next, cursor, pen);
      if (choice.cost == 0) break;
      result.push_back(choice.step);
      if (choice.step.kind == Kind::EraseLine) break;
      std::tie(next, cursor, pen) = choice.then;
    }
    return result;
  }

 private:
  // The cursor is still where the row started: not on this row, or on it at a known place.
  static constexpr int kOffRow = -1;
  static constexpr int kInfinite = 1 << 30;
  static constexpr int kLongestMove = 8;

  struct Choice {
    int cost = kInfinite;
    Step step;
    std::tuple<int, int, Pen> then;  // next cell, cursor column, pen
  };

  const Cell& wanted(int column) const { return wanted_.cell(row_, column); }
  bool changed(int column) const { return changed_[static_cast<std::size_t>(column)]; }

  int move_cost(int cursor, int column) const {
    if (cursor == kOffRow) {
      return static_cast<int>(
          cursor_move(shown_.cursor_row, shown_.cursor_column, row_, column).size());
    }
    return static_cast<int>(horizontal_move(cursor, column).size());
  }

  // Cells from..to of the wanted row are blanks on `colour`.
  bool blanks_on(int from, int to, int colour) const {
    for (int column = from; column <= to; ++column) {
      if (!is_blank(wanted(column)) || background(wanted(column).attribute) != colour) {
        return false;
      }
    }
    return true;
  }

  const Choice& solve(int next, int cursor, const Pen& pen) {
    const int key = (next * 128 + cursor + 1) * 512 + (pen ? *pen + 1 : 0);
    if (const auto found = memo_.find(key); found != memo_.end()) return found->second;
    Choice best;
    int first_changed = next;
    while (first_changed <= kScreenColumns && !changed(first_changed)) ++first_changed;
    if (first_changed > kScreenColumns) {
      best.cost = 0;
      return memo_[key] = best;
    }
    const std::optional<int> at_cursor = cursor == kOffRow ? shown_.cursor_column : cursor;
    const bool cursor_on_row = cursor != kOffRow || shown_.cursor_row == row_;
    std::vector<int> starts{first_changed};
    if (cursor_on_row && at_cursor && *at_cursor < first_changed) starts.push_back(*at_cursor);
    for (int start : starts) {
      const int move = move_cost(cursor, start);
      consider_writes(best, start, first_changed, move, pen);
      consider_erases(best, start, first_changed, move, pen);
    }
    return memo_[key] = best;
  }

  void consider_writes(Choice& best, int start, int first_changed, int move, Pen pen) {
    int cost = move;
    Pen written_pen = pen;
    int unchanged_run = 0;
    for (int column = start; column <= kScreenColumns && cost < best.cost; ++column) {
      // Re-sending more unchanged cells than the longest cursor move (CUP 25;80) never pays.
      unchanged_run = changed(column) ? 0 : unchanged_run + 1;
      if (unchanged_run > kLongestMove) break;
      const Cell& cell = wanted(column);
      if (!is_blank(cell) || !written_pen ||
          background(*written_pen) != background(cell.attribute)) {
        cost += static_cast<int>(sgr_change(written_pen, cell.attribute).size());
        written_pen = cell.attribute;
      }
      cost += 1;
      if (column < first_changed || !changed(column)) continue;
      // Stopping before a changed cell that is text gains nothing: it is written next anyway,
      // from where the cursor already stands.
      if (column < kScreenColumns && changed(column + 1) && !is_blank(wanted(column + 1))) {
        continue;
      }
      // After the terminal's last column the cursor's place is unknown, but the row is done.
      const int total = cost + solve(column + 1, column + 1, written_pen).cost;
      if (total < best.cost) {
        best.cost = total;
        best.step = Step{Kind::Write, start, column};
        best.then = {column + 1, column + 1, written_pen};
      }
    }
  }

  void consider_erases(Choice& best, int start, int first_changed, int move, Pen pen) {
    const Cell& cell = wanted(first_changed);
    if (!is_blank(cell)) return;
    const int colour = background(cell.attribute);
    if (!blanks_on(start, first_changed, colour)) return;
    const std::uint8_t erasing_pen = erase_pen(pen, cell.attribute);
    const int cost = move + static_cast<int>(sgr_change(pen, erasing_pen).size());
    int run_end = first_changed;
    while (run_end < kScreenColumns && blanks_on(run_end + 1, run_end + 1, colour)) ++run_end;
    // EL reaches the terminal's last column: beyond the text area only black may be erased.
    if (run_end == kScreenColumns && (colour == 0 || size_.columns == kScreenColumns)) {
      const int total = cost + 3;
      if (total < best.cost) {
        best.cost = total;
        best.step = Step{Kind::EraseLine, start, kScreenColumns};
      }
    }
    int last = run_end;
    while (!changed(last)) --last;
    const int total = cost + static_cast<int>(csi_count(last - start + 1, 'X').size()) +
                      solve(last + 1, start, erasing_pen).cost;
    if (total < best.cost) {
      best.cost = total;
      best.step = Step{Kind::EraseChars, start, last};
      best.then = {last + 1, start, erasing_pen};
    }
  }

  RowStart shown_;
  const Screen& wanted_;
  int row_;
  TerminalSize size_;
  std::array<bool, kScreenColumns + 1> changed_{};
  std::unordered_map<int, Choice> memo_;
};

void draw_row(Frame& frame, const Screen& wanted, int row, TerminalSize size) {
  const TerminalState& shown = frame.shown();
  const RowStart start{shown.cursor_row, shown.cursor_column, shown.pen};
  const RowCells shown_row = frame.row_cells(row);
  std::optional<RowPlan> plan(std::in_place, shown_row, start, wanted, row, size);
  int best_cost = plan->cost();
  std::optional<Shift> best_shift;
  // A shift costs a move and its sequence, and pays only where it saves more text than that.
  constexpr int kShiftWorthTrying = 12;
  if (best_cost > kShiftWorthTrying) {
    for (const Shift& shift : promising_shifts(shown_row, wanted, row, size)) {
      const std::uint8_t pen = black_pen(start.pen);
      const RowStart shifted{row, shift.column, pen};
      const int cost =
          static_cast<int>(
              cursor_move(start.cursor_row, start.cursor_column, row, shift.column).size() +
              sgr_change(start.pen, pen).size() + shift.sequence().size()) +
          RowPlan(shift.applied(shown_row, pen), shifted, wanted, row, size).cost();
      if (cost < best_cost) {
        best_cost = cost;
        best_shift = shift;
      }
    }
  }
  if (best_shift) {
    frame.move_to(row, best_shift->column);
    frame.set_pen(black_pen(frame.shown().pen));
    frame.shift(row, *best_shift);
    const RowStart now{frame.shown().cursor_row, frame.shown().cursor_column, frame.shown().pen};
    plan.emplace(frame.row_cells(row), now, wanted, row, size);
  }
  for (const RowPlan::Step& step : plan->steps()) {
    frame.move_to(row, step.first);
    switch (step.kind) {
      case RowPlan::Kind::Write:
        for (int column = step.first; column <= step.last; ++column) {
          frame.write(wanted.cell(row, column), column);
        }
        break;
      case RowPlan::Kind::EraseChars:
        frame.set_pen(erase_pen(frame.shown().pen, wanted.cell(row, step.last).attribute));
        frame.erase_chars(step.last - step.first + 1);
        break;
      case RowPlan::Kind::EraseLine:
        frame.set_pen(erase_pen(frame.shown().pen, wanted.cell(row, step.first).attribute));
        frame.erase_line();
        break;
    }
  }
}

// Draws every row, then puts the cursor where the model has it. A visible cursor is hidden
// first when the drawing leaves its row, so that it does not flicker across the screen.
void finish(Frame& frame, const Screen& wanted, TerminalSize size, const TerminalState& before,
            int erase_from) {
  const int rows = std::min(size.rows, kScreenRows);
  for (int row = 1; row <= rows; ++row) {
    if (row == erase_from) {
      frame.move_to(row, 1);
      frame.set_pen(black_pen(frame.shown().pen));
      frame.erase_below();
    }
    draw_row(frame, wanted, row, size);
    frame.end_row(row);
  }
  const int cursor_row = std::min(wanted.cursor_row(), rows);
  if (before.cursor_visible.value_or(true) && frame.drew_anything() &&
      (!before.cursor_visible || before.cursor_row != cursor_row ||
       frame.drew_away_from(cursor_row))) {
    frame.hide_cursor_first();
  }
  frame.advance_to(wanted, cursor_row, wanted.cursor_column());
  frame.show_cursor(wanted.cursor_visible());
}

// The rows 1-24 of `wanted` that the terminal already shows `count` rows lower.
int rows_reused_by_scroll(const TerminalState& shown, const Screen& wanted, int count) {
  int reused = 0;
  for (int row = 1; row + count <= kScrollRows; ++row) {
    bool same = true;
    bool all_blank = true;
    for (int column = 1; column <= kScreenColumns && same; ++column) {
      const Cell& cell = wanted.cell(row, column);
      same = looks_same(shown.cells.cell(row + count, column), cell);
      all_blank = all_blank && is_blank(cell);
    }
    if (same && !all_blank) ++reused;
  }
  return reused;
}

// The notice cut into lines of at most `width` characters at blanks; longer words are cut.
std::vector<std::string> wrap_notice(int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < kSmallWindowNotice.size()) {
    std::size_t end = kSmallWindowNotice.find(' ', start);
    if (end == std::string_view::npos) end = kSmallWindowNotice.size();
    std::string word(kSmallWindowNotice.substr(start, end - start));
    start = end + 1;
    if (std::ssize(word) > width) word.resize(static_cast<std::size_t>(width));
    if (!line.empty() && std::ssize(line) + 1 + std::ssize(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// In the terminal's own colours, on a display erased whole.
std::string draw_notice(TerminalState& shown, TerminalSize size) {
  std::string out;
  if (shown.cursor_visible.value_or(true)) out += "\x1b[?25l";  // DECTCEM: hide the cursor
  out += "\x1b[0m\x1b[2J";                                      // SGR 0, ED 2: erase the display
  const int width = std::max(size.columns, 1);
  const int height = std::max(size.rows, 1);
  const std::vector<std::string> lines = wrap_notice(width);
  const int count = std::min(static_cast<int>(lines.size()), height);
  const int first_row = (height - count) / 2 + 1;
  for (int i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    out += cursor_position(first_row + i, (width - static_cast<int>(line.size())) / 2 + 1);
    out += line;
  }
  const int cursor_row = std::min(first_row + count, height);
  out += cursor_position(cursor_row, 1);
  shown = TerminalState{};
  shown.content = TerminalState::Content::Notice;
  shown.cursor_visible = false;
  shown.cursor_row = cursor_row;
  shown.cursor_column = 1;
  return out;
}

}  // namespace

void request_redraw(TerminalState& shown) {
  shown.content = TerminalState::Content::Unknown;
  shown.pen.reset();
  shown.cursor_row.reset();
  shown.cursor_column.reset();
  shown.cursor_visible.reset();
}

std::string sgr_for_attribute(std::uint8_t attribute) {
  const int foreground = attribute & 0x0f;
  const int background_colour = (attribute >> 4) & 0x07;
  // SGR 0 then 30-37 or 90-97 foreground, 40-47 background, 5 blink.
  std::string out = "\x1b[0;";
  append_number(out, (foreground < 8 ? 30 : 90) + ansi_colour(foreground & 7));
  out += ';';
  append_number(out, 40 + ansi_colour(background_colour));
  if (attribute & 0x80) out += ";5";
  out += 'm';
  return out;
}

std::string render(TerminalState& shown, const Screen& wanted, TerminalSize size) {
  if (size.rows < kMinimumRows || size.columns < kMinimumColumns) {
    if (shown.content == TerminalState::Content::Notice) return "";
    return draw_notice(shown, size);
  }

  const int rows = std::min(size.rows, kScreenRows);
  std::vector<Frame> candidates;
  // One way of drawing the frame: `start` runs before the rows are drawn; with `erase_from` the
  // rows from that one down are erased (ED) before they are drawn.
  auto attempt = [&](const std::function<void(Frame&)>& start, int erase_from) {
    Frame frame(shown, size);
    start(frame);
    finish(frame, wanted, size, shown, erase_from);
    candidates.push_back(std::move(frame));
    return candidates.size() - 1;
  };
  auto erase_display = [](Frame& frame) {
    frame.set_pen(black_pen(frame.shown().pen));
    frame.erase_display();
  };

  if (shown.content != TerminalState::Content::Cells) {
    // The first frame, or after a resize: erase everything once.
    attempt(erase_display, kNoRow);
    attempt([](Frame&) {}, 1);
  } else {
    const std::size_t diff = attempt([](Frame&) {}, kNoRow);
    if (candidates[diff].bytes().empty()) return "";
    const std::size_t fresh = attempt([](Frame&) {}, 1);
    attempt(erase_display, kNoRow);
    // Erasing from a lower row: the rows above as in the diff, the rest as in a fresh drawing.
    // An estimate ranks the rows; only the few best are drawn.
    std::vector<std::pair<std::size_t, int>> estimates;
    for (int row = 2; row <= rows; ++row) {
      estimates.emplace_back(
          candidates[diff].bytes_to_row(row - 1) + candidates[diff].erase_cost_before(row) +
              candidates[fresh].bytes_to_row(rows) - candidates[fresh].bytes_to_row(row - 1),
          row);
    }
    const std::size_t tried = std::min<std::size_t>(estimates.size(), 3);
    std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(tried),
                      estimates.end());
    for (std::size_t i = 0; i < tried; ++i) attempt([](Frame&) {}, estimates[i].second);
    // Or erase first from the cursor's row, which a carriage return reaches.
    if (shown.cursor_row && *shown.cursor_row <= rows) {
      attempt(
          [&](Frame& frame) {
            frame.set_pen(black_pen(frame.shown().pen));
            frame.move_to(*shown.cursor_row, 1);
            frame.erase_below();
          },
          kNoRow);
    }
    int best_count = 0;
    int best_reused = 0;
    for (int count = 1; count < kScrollRows; ++count) {
      const int reused = rows_reused_by_scroll(shown, wanted, count);
      if (reused > best_reused) {
        best_reused = reused;
        best_count = count;
      }
    }
    if (best_count > 0) {
      attempt(
          [&](Frame& frame) {
            frame.set_pen(black_pen(frame.shown().pen));
            frame.scroll_up(best_count);
          },
          kNoRow);
    }
  }

  const Frame& best = *std::min_element(
      candidates.begin(), candidates.end(),
      [](const Frame& a, const Frame& b) { return a.bytes().size() < b.bytes().size(); });
  shown = best.shown();
  shown.content = TerminalState::Content::Cells;
  return best.bytes();
}

}  // namespace cvrisk
