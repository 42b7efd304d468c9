/*
 * Turns drawing steps into terminal bytes and tracks what they leave behind: the cursor's row and
 * column, the pen and the cursor's visibility. Each step is encoded from that tracked state, which
 * is then brought up to date for the next one; an unset row, column or pen means it is not known.
 * Writing, erasing and sliding act at the tracked cursor, so it must be placed on a known row
 * first. Costs of scrolls and slides come from running the real senders into a throwaway sink. At
 * the end, the state can be stored back into a TerminalState, from which another output can start.
 */
#include "terminal/screen_output.h"

#include <algorithm>
#include <atomic>

namespace cvrisk {
namespace {

// An absent capability is empty and counts as kInfinite, so it loses every comparison. Callers
// that multiply by a count test for empty first.
int length(const std::string& bytes) {
  return bytes.empty() ? kInfinite : static_cast<int>(bytes.size());
}

// Incremented before use, so the first setup gets id 1; atomic, so setups made on different
// threads get different ids.
std::atomic<std::uint64_t> setups_made{0};

// SU, or IND `count` times, whichever is shorter, into `sink`; what it took, or kInfinite with
// nothing sent where the entry has neither.
int send_scroll_lines(const TerminalCapabilities& caps, ByteSink& sink, int count) {
  const int counted = caps.indn.empty() ? kInfinite : caps.indn.cost(count);
  const int feeds = caps.ind.empty() ? kInfinite : length(caps.ind) * count;
  if (std::min(counted, feeds) >= kInfinite) return kInfinite;
  // A tie goes to the line feeds: with a one-byte ind and a four-byte indn, 4 lines go as feeds
  // and 5 as SU.
  if (counted < feeds) {
    sink.put(caps.indn, count);  // SU
  } else {
    sink.put(caps.ind, count);  // IND, a line feed
  }
  return std::min(counted, feeds);
}

// ICH or DCH `count`, or their one-step forms `count` times, whichever is shorter, into `sink`;
// what it took, or kInfinite with nothing sent where the entry has neither.
int send_slide(const TerminalCapabilities& caps, ByteSink& sink, bool insert, int count) {
  const std::string& one = insert ? caps.ich1 : caps.dch1;
  const ParameterString& counted = insert ? caps.ich : caps.dch;
  const int steps = one.empty() ? kInfinite : length(one) * count;
  const int at_once = counted.empty() ? kInfinite : counted.cost(count);
  if (std::min(steps, at_once) >= kInfinite) return kInfinite;
  // With a three-byte dch1 and a four-byte counted form, one cell takes the single step (3 against
  // 4), two take the counted form (6 against 4).
  if (steps <= at_once) {
    sink.put(one, count);
  } else {
    sink.put(counted, count);  // ICH, DCH
  }
  return std::min(steps, at_once);
}

}  // namespace

// The argument is moved from, so everything after caps reads the member; caps must therefore stay
// declared ahead of the members built from it.
TerminalSetup::TerminalSetup(TerminalCapabilities capabilities)
    : id(++setups_made),
      caps(std::move(capabilities)),
      pens(caps),
      moves(caps),
      wraps(caps.am && !caps.autowrap_switchable()),
      wraps_at_once(wraps && !caps.xenl),
      hides_cursor(caps.cursor_hideable()),
      can_erase_display(!caps.erase_display.empty() || !caps.clear.empty()),
      least_erase(std::min({length(caps.erase_display), length(caps.clear), length(caps.ed)})) {}

ScreenOutput::ScreenOutput(const TerminalSetup& setup, ByteSink& sink, const TerminalState& shown,
                           TerminalSize size)
    : setup_(setup),
      sink_(sink),
      size_(size),
      row_(shown.cursor_row),
      column_(shown.cursor_column),
      pen_(shown.pen),
      cursor_visible_(shown.cursor_visible) {}

// Starts from the other output's state but sends elsewhere, so a plan can be tried and its bytes
// counted while the real output stays as it was.
ScreenOutput::ScreenOutput(const ScreenOutput& other, ByteSink& sink)
    : setup_(other.setup_),
      sink_(sink),
      size_(other.size_),
      row_(other.row_),
      column_(other.column_),
      pen_(other.pen_),
      cursor_visible_(other.cursor_visible_),
      touched_(other.touched_) {}

void ScreenOutput::move_to(int row, int column) {
  setup_.moves.move(sink_, row_, column_, row, column);
  row_ = row;
  column_ = column;
}

void ScreenOutput::set_pen(Pen pen) {
  setup_.pens.change(sink_, pen_, pen);
  pen_ = pen;
}

void ScreenOutput::write(const Cell* cells, int count) {
  const Pens& pens = setup_.pens;
  for (int at = 0; at < count; ++at) {
    const Cell& cell = cells[at];
    const Pen pen = pens.text(cell.attribute);
    // A blank keeps the current pen where that pen already gives it the right look, saving a
    // change; an unknown pen is always set.
    if (pen_ != pen &&
        (cell.character != ' ' || !pen_ || !Pens::writes_blank(*pen_, pens.look(cell)))) {
      set_pen(pen);
    }
    sink_.put(pens.glyph(cell.character));
  }
  // Must come before the wrap handling below, which may forget the row.
  touch(*row_);
  // On 80 columns, two cells from column 78 leave the cursor at 80; three would give 81, so the
  // column is forgotten.
  if (*column_ + count <= size_.columns) {
    *column_ += count;
  } else {
    // Autowrap off, the cursor stays in the last column; with it on, a wrap waits or came.
    column_.reset();
    if (setup_.wraps) row_.reset();
  }
}

void ScreenOutput::erase_chars(int count) {
  sink_.put(setup_.caps.ech, count);  // ECH
  touch(*row_);
}

void ScreenOutput::erase_line() {
  sink_.put(setup_.caps.el);  // EL
  touch(*row_);
}

void ScreenOutput::erase_below() {
  sink_.put(setup_.caps.ed);  // ED
  for (int row = *row_; row <= std::min(size_.rows, kScreenRows); ++row) touch(row);
}

void ScreenOutput::erase_display() {
  const TerminalCapabilities& caps = setup_.caps;
  if (!caps.erase_display.empty()) {
    sink_.put(caps.erase_display);  // ED 2
  } else {
    sink_.put(caps.clear);
    // Unlike ED 2, clear also homes the cursor.
    row_ = 1;
    column_ = 1;
  }
  for (int row = 1; row <= std::min(size_.rows, kScreenRows); ++row) touch(row);
}

int ScreenOutput::scroll_up_cost(const TerminalSetup& setup, TerminalSize size, int count) {
  const TerminalCapabilities& caps = setup.caps;
  ByteSink counting;
  int cost = send_scroll_lines(caps, counting, count);
  if (size.rows > kScrollRows) {
    if (caps.csr.empty()) return kInfinite;
    // The region is set before the scroll and reset after it, so both sequences count. The move to
    // the region's last row does not.
    cost += caps.csr.cost(0, kScrollRows - 1) + caps.csr.cost(0, size.rows - 1);
  }
  return std::min(cost, kInfinite);
}

void ScreenOutput::scroll_up(int count) {
  const TerminalCapabilities& caps = setup_.caps;
  const bool region = size_.rows > kScrollRows;
  if (region) {
    sink_.put(caps.csr, 0, kScrollRows - 1);  // DECSTBM: rows 1-24
    // Where the cursor goes is the terminal's own affair.
    row_.reset();
    column_.reset();
  }
  // Scrolling is done from the region's last row; the column does not matter.
  if (row_ != kScrollRows) {
    column_ = setup_.moves.to_row(sink_, row_, column_, kScrollRows);
    row_ = kScrollRows;
  }
  send_scroll_lines(caps, sink_, count);
  if (region) {
    sink_.put(caps.csr, 0, size_.rows - 1);  // DECSTBM: the whole screen again
    // Resetting the region moves the cursor too, so the position is forgotten a second time.
    row_.reset();
    column_.reset();
  }
  for (int row = 1; row <= kScrollRows; ++row) touch(row);
}

int ScreenOutput::slide_cost(bool insert, int count) const {
  ByteSink counting;
  return send_slide(setup_.caps, counting, insert, count);
}

// Sends nothing where the entry has neither form, so a finite slide_cost is the precondition. The
// cursor stays where it was.
void ScreenOutput::slide(bool insert, int count) {
  send_slide(setup_.caps, sink_, insert, count);
  touch(*row_);
}

void ScreenOutput::insert_blank() { slide(true, 1); }

void ScreenOutput::place_cursor(const Screen& wanted, int row, int column) {
  // Sending the cells in between again counts one byte each: from column 10 to 13 that is three,
  // chosen only if a move costs more. Those cells must already show as wanted, hence no touch.
  if (row_ == row && column_ && *column_ < column && pen_ &&
      column - *column_ < move_cost(row, column)) {
    const Pens& pens = setup_.pens;
    bool alike = true;
    for (int at = *column_; at < column && alike; ++at) {
      const Cell& cell = wanted.cell(row, at);
      alike = cell.character == ' ' ? Pens::writes_blank(*pen_, pens.look(cell))
                                    : *pen_ == pens.text(cell.attribute);
    }
    // Decided for the whole gap before a byte goes out, so a cell needing another pen leaves the
    // plain move intact.
    if (alike) {
      for (int at = *column_; at < column; ++at)
        sink_.put(pens.glyph(wanted.cell(row, at).character));
      column_ = column;
      return;
    }
  }
  move_to(row, column);
}

// Sends civis even if the cursor is already hidden, whereas show_cursor sends only on a change.
void ScreenOutput::hide_cursor() {
  if (!setup_.hides_cursor) return;
  sink_.put(setup_.caps.civis);
  cursor_visible_ = false;
}

void ScreenOutput::show_cursor(bool visible) {
  if (!setup_.hides_cursor || cursor_visible_ == visible) return;
  sink_.put(visible ? setup_.caps.cursor_show : setup_.caps.civis);
  cursor_visible_ = visible;
}

void ScreenOutput::End::store(TerminalState& shown) const {
  shown.cursor_row = row;
  shown.cursor_column = column;
  shown.pen = pen;
  shown.cursor_visible = cursor_visible;
}

}  // namespace cvrisk
