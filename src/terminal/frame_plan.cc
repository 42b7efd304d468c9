#include "terminal/frame_plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "terminal/row_update.h"

namespace cvrisk {
namespace {

enum class Kind { Diff, EraseDisplay, EraseBelow, Scroll, WriteAll };

struct Plan {
  Kind kind = Kind::Diff;
  int row = 1;  // EraseBelow: the row and column the erase starts at
  int column = 1;
  int count = 0;  // Scroll: by how many rows
};

// What running a plan gave.
struct Pass {
  int cost = kInfinite;
  std::array<int, kScreenRows + 1> row_ends{};  // the bytes up to the end of each row
  std::array<std::optional<int>, kScreenRows + 1> cursor_rows{};  // where the cursor then stood
  std::array<std::optional<int>, kScreenRows + 1> cursor_columns{};
  std::uint32_t touched = 0;  // bit n: row n written or erased
  bool corner_left = false;   // the last cell of a terminal that wraps at once, not written
  ScreenOutput::End end;      // where it left the cursor, the pen and the visibility
};

constexpr std::array<Cell, kScreenColumns> kUnknownRow = [] {
  std::array<Cell, kScreenColumns> row{};
  row.fill(kUnknownCell);
  return row;
}();

bool same_cells(const Cell* one, const Cell* other) {
  static_assert(sizeof(Cell) == 2, "cells compare as bytes");
  return std::memcmp(one, other, kScreenColumns * sizeof(Cell)) == 0;
}

class FrameDrawer {
 public:
  FrameDrawer(const TerminalSetup& setup, TerminalState& shown, const Screen& wanted,
              TerminalSize size)
      : setup_(setup),
        shown_(shown),
        wanted_(wanted),
        size_(size),
        rows_(std::min(size.rows, kScreenRows)),
        black_(setup.pens.erased_look(setup.pens.black_pen({}))),
        kept_(&shown.looks) {
    text_cells_.fill(-1);
  }

  int rows() const { return rows_; }

  // Whether any cell of `row` looks different.
  bool looks_change(int row) const {
    return !std::equal(shown_looks(row), shown_looks(row) + kScreenColumns, wanted_looks(row));
  }

  // The first column of `row` that looks different; 1 when none does.
  int first_change(int row) const {
    const Look* shown = shown_looks(row);
    const Look* wanted = wanted_looks(row);
    const auto found = std::mismatch(shown, shown + kScreenColumns, wanted);
    return found.first == shown + kScreenColumns ? 1 : static_cast<int>(found.first - shown) + 1;
  }

  // Runs `plan` into `sink`, hiding the cursor first if asked. Given up, with the cost and the
  // rows' ends left at kInfinite, once a row ends at `give_up` or more.
  Pass run(const Plan& plan, ByteSink& sink, bool hide_first, int give_up = kInfinite) const {
    Pass pass;
    pass.row_ends.fill(kInfinite);
    ScreenOutput out(setup_, sink, shown_, size_);
    if (hide_first) out.hide_cursor();
    const Pens& pens = setup_.pens;
    int erased_row = rows_ + 1;  // rows from here down erased
    int erased_column = 1;       // on the first of them from here on
    Look erased = 0;
    const auto erase_with_black = [&] {
      out.set_pen(pens.black_pen(out.pen()));
      erased = pens.erased_look(*out.pen());
    };
    if (plan.kind == Kind::EraseDisplay) {
      erase_with_black();
      out.erase_display();
      erased_row = 1;
    } else if (plan.kind == Kind::Scroll) {
      erase_with_black();
      out.scroll_up(plan.count);
    }
    pass.row_ends[0] = out.cost();
    for (int row = 1; row <= rows_; ++row) {
      if (plan.kind == Kind::EraseBelow && row == plan.row) {
        out.move_to(row, plan.column);
        erase_with_black();
        out.erase_below();
        erased_row = row;
        erased_column = plan.column;
      }
      RowBefore before{&shown_.cells.cell(row, 1), nullptr};
      if (plan.kind == Kind::WriteAll) {
        before.cells = kUnknownRow.data();
      } else if (plan.kind == Kind::Scroll && row <= kScrollRows) {
        if (row + plan.count <= kScrollRows) {
          before.cells = &shown_.cells.cell(row + plan.count, 1);
          before.looks = shown_looks(row + plan.count);
        } else {
          before.erased_from = 1;
          before.erased = erased;
        }
      }
      if (row >= erased_row) {
        before.erased_from = row == erased_row ? erased_column : 1;
        before.erased = erased;
      }
      const Cell* wanted = &wanted_.cell(row, 1);
      // A row erased whole that is to show nothing else is done.
      const bool left_as_wanted =
          before.erased_from == 1 && before.erased == black_ && text_cells(row) == 0;
      if (!left_as_wanted &&
          (before.erased_from <= kScreenColumns || !same_cells(before.cells, wanted))) {
        if (before.cells == &shown_.cells.cell(row, 1) && before.erased_from > 1) {
          before.looks = shown_looks(row);
        }
        const Look* wanted_looks = this->wanted_looks(row);
        // Column 80 of the last row of a terminal that wraps at once would scroll it.
        const bool corner =
            setup_.wraps_at_once && row == size_.rows && size_.columns == kScreenColumns;
        if (!corner) {
          update_row(out, row, before, wanted, wanted_looks, kScreenColumns, memo(row));
        } else if (corner_changes(before, wanted) && out.can_insert_blank()) {
          // Column 79 is written with the corner.
          update_row(out, row, before, wanted, wanted_looks, kScreenColumns - 2, memo(row));
          write_corner(out, row, wanted);
        } else {
          update_row(out, row, before, wanted, wanted_looks, kScreenColumns - 1, memo(row));
          pass.corner_left = corner_changes(before, wanted);
        }
      }
      const auto at = static_cast<std::size_t>(row);
      if (out.cost() >= give_up) return pass;
      pass.row_ends[at] = out.cost();
      pass.cursor_rows[at] = out.row();
      pass.cursor_columns[at] = out.column();
    }
    out.place_cursor(wanted_, std::min(wanted_.cursor_row(), rows_), wanted_.cursor_column());
    out.show_cursor(wanted_.cursor_visible());
    pass.cost = out.cost();
    pass.touched = out.touched_rows();
    pass.end = out.end();
    return pass;
  }

  // What the frame worked out of the wanted rows' looks, kept for the next frame, which meets
  // them as shown.
  void keep_wanted_looks() const {
    kept_->owner = setup_.id;
    kept_->known = wanted_known_;
    for (int row = 1; row <= kScreenRows; ++row) {
      if ((wanted_known_ & (1u << row)) != 0) {
        kept_->rows[static_cast<std::size_t>(row)] = wanted_looks_[static_cast<std::size_t>(row)];
      }
    }
  }

  // The cells of `row` that an erase does not leave as wanted: each takes a byte at least.
  int text_cells(int row) const {
    int& count = text_cells_[static_cast<std::size_t>(row)];
    if (count < 0) {
      const Look* looks = wanted_looks(row);
      count = static_cast<int>(kScreenColumns - std::count(looks, looks + kScreenColumns, black_));
    }
    return count;
  }

 private:
  RowMemo* memo(int row) const { return &memos_[static_cast<std::size_t>(row)]; }

  // The looks of a row's cells, worked out once a frame: the plans meet the same rows.
  const Look* wanted_looks(int row) const {
    return looks_of(wanted_, wanted_known_, wanted_looks_, row);
  }
  // Kept with the shown state from the frame before, which wanted these cells.
  const Look* shown_looks(int row) const {
    TerminalState::Looks& kept = *kept_;
    if (kept.owner != setup_.id) {
      kept.owner = setup_.id;
      kept.known = 0;
    }
    return looks_of(shown_.cells, kept.known, kept.rows, row);
  }
  using ScreenLooks = std::array<std::array<Look, kScreenColumns>, kScreenRows + 1>;
  const Look* looks_of(const Screen& screen, std::uint32_t& known, ScreenLooks& looks,
                       int row) const {
    Look* row_looks = looks[static_cast<std::size_t>(row)].data();
    if ((known & (1u << row)) == 0) {
      look_row(setup_.pens, &screen.cell(row, 1), row_looks);
      known |= 1u << row;
    }
    return row_looks;
  }

  // Whether the last cell of the row looks different.
  bool corner_changes(const RowBefore& before, const Cell* wanted) const {
    const Pens& pens = setup_.pens;
    const Cell& shown = before.cells[kScreenColumns - 1];
    if (before.erased_from <= kScreenColumns) {
      return before.erased != pens.look(wanted[kScreenColumns - 1]);
    }
    return shown.character == kUnknownCell.character ||
           pens.look(shown) != pens.look(wanted[kScreenColumns - 1]);
  }

  // The last cell written without a wrap: the character goes in at column 79 and is pushed
  // into column 80 by an insert, then column 79 is written.
  static void write_corner(ScreenOutput& out, int row, const Cell* wanted) {
    out.move_to(row, kScreenColumns - 1);
    out.write(wanted[kScreenColumns - 1]);
    out.move_to(row, kScreenColumns - 1);
    out.insert_blank();
    out.write(wanted[kScreenColumns - 2]);
  }

  const TerminalSetup& setup_;
  const TerminalState& shown_;
  const Screen& wanted_;
  TerminalSize size_;
  int rows_;
  mutable std::uint32_t wanted_known_ = 0;  // bit n: row n's looks worked out
  mutable ScreenLooks wanted_looks_;
  mutable std::array<int, kScreenRows + 1> text_cells_;  // -1 until counted
  Look black_;                                           // a blank erased with the black pen
  TerminalState::Looks* kept_;
  mutable std::array<RowMemo, kScreenRows + 1> memos_{};
};

// Characters typed at the cursor, the commonest frame, without the plans: the one changed
// row's changed cells are text in the pen that stands, from the cursor to where the cursor then
// stands. Each takes a byte at least, so writing them is the cheapest frame there is when it
// costs less than any erase.
bool typed_echo(const TerminalSetup& setup, TerminalState& shown, const Screen& wanted,
                TerminalSize size, std::string& out) {
  const int rows = std::min(size.rows, kScreenRows);
  if (!shown.cursor_row || !shown.cursor_column || !shown.pen ||
      std::min(wanted.cursor_row(), rows) != *shown.cursor_row) {
    return false;
  }
  const int row = *shown.cursor_row;
  const int first = *shown.cursor_column;
  const int last = wanted.cursor_column() - 1;
  const int count = last - first + 1;
  // Column 80 of the last row is left to the plans, and so is a column where the cursor would
  // not stay on the row.
  const bool corner = setup.wraps_at_once && row == size.rows && size.columns == kScreenColumns;
  if (count < 1 || count >= setup.least_erase ||
      last >= (corner ? kScreenColumns - 1 : kScreenColumns) || last >= size.columns) {
    return false;
  }
  // Hiding or showing the cursor would cost more bytes.
  if (setup.hides_cursor &&
      (!shown.cursor_visible || *shown.cursor_visible != wanted.cursor_visible())) {
    return false;
  }
  for (int other = 1; other <= rows; ++other) {
    if (other != row && !same_cells(&shown.cells.cell(other, 1), &wanted.cell(other, 1))) {
      return false;
    }
  }
  const Pens& pens = setup.pens;
  const Cell* cells = &shown.cells.cell(row, 1);
  const Cell* wanted_cells = &wanted.cell(row, 1);
  const auto after = static_cast<std::size_t>(last);
  if (std::memcmp(cells, wanted_cells, static_cast<std::size_t>(first - 1) * sizeof(Cell)) != 0 ||
      std::memcmp(cells + after, wanted_cells + after, (kScreenColumns - after) * sizeof(Cell)) !=
          0) {
    return false;
  }
  for (int column = first; column <= last; ++column) {
    const Cell& cell = wanted_cells[column - 1];
    if (cell.character == ' ' || cells[column - 1].character == kUnknownCell.character ||
        pens.look(cells[column - 1]) == pens.look(cell) ||
        pens.text(cell.attribute) != *shown.pen) {
      return false;
    }
  }
  for (int column = first; column <= last; ++column) {
    out += pens.glyph(wanted_cells[column - 1].character);
  }
  shown.cells = wanted;
  shown.looks.known &= ~(1u << row);
  shown.cursor_column = last + 1;
  return true;
}

}  // namespace

void draw_frame(const TerminalSetup& setup, TerminalState& shown, const Screen& wanted,
                TerminalSize size, std::string& out) {
  out.clear();
  if (shown.content == TerminalState::Content::Cells &&
      typed_echo(setup, shown, wanted, size, out)) {
    return;
  }
  const FrameDrawer drawer(setup, shown, wanted, size);
  const int rows = drawer.rows();
  const TerminalCapabilities& caps = setup.caps;
  Plan best_plan;
  Pass best;
  // Whether the cursor is hidden while the frame draws. Where a row away from the cursor's looks
  // different, every plan writes there, and that is known before any is weighed; the plans are
  // weighed hiding it then, and without elsewhere.
  std::optional<bool> hide;
  // Each plan is weighed into pending bytes, and the best one's are the frame's.
  bool best_weighed = false;
  PendingBytes* best_bytes = &shown.plans[0];
  PendingBytes* trial = &shown.plans[1];
  // A plan is given up as soon as it cannot beat the best so far, unless its rows' costs are
  // wanted whole.
  const auto weigh = [&](const Plan& plan, bool whole = false) {
    trial->clear();
    ByteSink sink(*trial);
    Pass pass = drawer.run(plan, sink, hide.value_or(false), whole ? kInfinite : best.cost);
    if (pass.cost < best.cost) {
      best = pass;
      best_plan = plan;
      best_weighed = true;
      std::swap(best_bytes, trial);
    }
    return pass;
  };
  const int cursor_row = std::min(wanted.cursor_row(), rows);
  if (shown.content != TerminalState::Content::Cells) {
    // The first frame, or after a resize: erase everything once, the one way there is, or
    // write every cell where nothing erases. With nothing to weigh, it is drawn at once.
    best_plan = setup.can_erase_display ? Plan{Kind::EraseDisplay}
                : !caps.ed.empty()      ? Plan{Kind::EraseBelow, 1, 1}
                                        : Plan{Kind::WriteAll};
    best.touched = ~0u;
  } else {
    int changed_rows = 0;
    bool away = false;
    for (int row = 1; row <= rows; ++row) {
      if (same_cells(&shown.cells.cell(row, 1), &wanted.cell(row, 1))) continue;
      ++changed_rows;
      away = away || (row != cursor_row && drawer.looks_change(row));
    }
    if (away) hide = setup.hides_cursor && shown.cursor_visible != false;
    // What hiding the cursor adds after the rows, where the estimates below stop: showing it
    // again.
    int shown_again = 0;
    if (hide == true) {
      ByteSink hidden;
      ScreenOutput from_hidden(setup, hidden, shown, size);
      from_hidden.hide_cursor();
      const int hiding = hidden.count();
      from_hidden.show_cursor(wanted.cursor_visible());
      ByteSink visible;
      ScreenOutput(setup, visible, shown, size).show_cursor(wanted.cursor_visible());
      shown_again = hidden.count() - hiding - visible.count();
    }
    // Where most rows change the erased display most likely wins: weighed first, it lets the
    // diff be given up early. The rows' estimates below need the diff's first rows only.
    Pass fresh;
    const Plan erased = setup.can_erase_display ? Plan{Kind::EraseDisplay}
                                                : Plan{Kind::EraseBelow, 1, drawer.first_change(1)};
    const bool erase_first = 4 * changed_rows > rows && erased.kind == Kind::EraseDisplay;
    if (erase_first) fresh = weigh(erased);
    const Pass diff = weigh(Plan{Kind::Diff});
    // An erase costs its string and a byte for each cell it leaves unlike the model, at least:
    // where that cannot beat the diff from any row on, the diff is the frame.
    bool erase_may_win = erase_first;
    if (!erase_first && diff.cost > setup.least_erase) {
      int below = 0;
      for (int row = rows; row >= 1 && !erase_may_win; --row) {
        below += drawer.text_cells(row);
        erase_may_win =
            diff.row_ends[static_cast<std::size_t>(row - 1)] + setup.least_erase + below <
            diff.cost;
      }
    }
    if (erase_may_win) {
      // Drawn on an erased display; and erased from a row down: the rows above as in the diff,
      // the rest as drawn on the erased display. The two rows that promise least are weighed.
      if (!erase_first) fresh = weigh(erased, true);
      if (!caps.ed.empty()) {
        // Only a row that changes is worth erasing from, or row 1 (the display): another would
        // be drawn again, or the erase could start on the changed row below it.
        const auto rows_at = static_cast<std::size_t>(rows);
        std::array<std::pair<int, int>, 2> promising{{{kInfinite, 0}, {kInfinite, 0}}};
        for (int row = setup.can_erase_display ? 1 : 2; row <= rows; ++row) {
          if (row > 1 && same_cells(&shown.cells.cell(row, 1), &wanted.cell(row, 1))) continue;
          const auto above = static_cast<std::size_t>(row - 1);
          const int estimate = diff.row_ends[above] +
                               setup.moves.cost(diff.cursor_rows[above], diff.cursor_columns[above],
                                                row, drawer.first_change(row)) +
                               static_cast<int>(caps.ed.size()) + fresh.row_ends[rows_at] -
                               fresh.row_ends[above];
          if (estimate < promising[1].first) {
            promising[1] = {estimate, row};
            if (promising[1] < promising[0]) std::swap(promising[0], promising[1]);
          }
        }
        for (const auto& [estimate, row] : promising) {
          if (row != 0 && estimate + shown_again < best.cost) {
            weigh(Plan{Kind::EraseBelow, row, drawer.first_change(row)});
          }
        }
      }
    }
    // The model counts its scrolls: where rows 1-24 moved up and nothing cleared them, the
    // terminal may scroll them too.
    const std::uint64_t scrolled = wanted.scroll_count() - shown.cells.scroll_count();
    if (changed_rows >= 2 && wanted.clear_count() == shown.cells.clear_count() && scrolled >= 1 &&
        scrolled < kScrollRows) {
      if (ScreenOutput::scroll_up_cost(setup, size, static_cast<int>(scrolled)) < best.cost) {
        weigh(Plan{Kind::Scroll, 0, 0, static_cast<int>(scrolled)});
      }
    }
  }
  // A visible cursor is hidden only when the frame writes away from the row it ends on.
  const bool weighed_hiding = hide.value_or(false);
  if (!hide) {
    hide = setup.hides_cursor && shown.cursor_visible != false && best.touched != 0 &&
           (!shown.cursor_visible || shown.cursor_row != cursor_row ||
            (best.touched & ~(1u << cursor_row)) != 0);
  }
  Pass drawn = best;
  if (best_weighed && *hide == weighed_hiding && !best_bytes->overflowed()) {
    best_bytes->write_to(out);
  } else {
    ByteSink sink(out);
    drawn = drawer.run(best_plan, sink, *hide);
  }
  drawn.end.store(shown);
  shown.cells = wanted;
  drawer.keep_wanted_looks();
  if (drawn.corner_left) {
    shown.cells.cell(rows, kScreenColumns) = kUnknownCell;
    shown.looks.known &= ~(1u << rows);
  }
  shown.content = TerminalState::Content::Cells;
}

}  // namespace cvrisk
