#include "terminal/row_update.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace cvrisk {
namespace {

// The cells of a row by column, and which of them must change.
struct RowLooks {
  std::array<Look, kScreenColumns + 2> wanted;  // every column filled in by looks_of()
  std::array<bool, kScreenColumns + 2> changes;
  int first = 0;  // the first and last columns that change; 0 for none
  int last = 0;
};

constexpr Look kNever = 0xffffffffu;  // the look of an unknown cell, which no cell has

RowLooks looks_of(const Pens& pens, const RowBefore& before, const Cell* wanted,
                  const Look* wanted_looks, int last_column) {
  RowLooks looks;
  Look* want = &looks.wanted[1];
  if (wanted_looks != nullptr) {
    std::copy_n(wanted_looks, kScreenColumns, want);
  } else {
    for (int at = 0; at < kScreenColumns; ++at) want[at] = pens.look(wanted[at]);
  }
  looks.wanted[0] = kNever;
  looks.wanted[kScreenColumns + 1] = kNever;
  bool* changes = &looks.changes[1];
  const int shown_end = std::min(before.erased_from, last_column + 1) - 1;
  int at = 0;
  if (before.looks != nullptr) {
    for (; at < shown_end; ++at) changes[at] = before.looks[at] != want[at];
  } else {
    for (; at < shown_end; ++at) {
      const Cell& shown = before.cells[at];
      changes[at] = shown.character == kUnknownCell.character ||
                    (shown != wanted[at] && pens.look(shown) != want[at]);
    }
  }
  for (; at < last_column; ++at) changes[at] = want[at] != before.erased;
  for (; at < kScreenColumns; ++at) changes[at] = false;
  looks.changes[0] = false;
  looks.changes[kScreenColumns + 1] = false;
  static_assert(sizeof(bool) == 1);
  const auto* found =
      static_cast<const bool*>(std::memchr(changes, true, static_cast<std::size_t>(last_column)));
  if (found == nullptr) return looks;
  looks.first = static_cast<int>(found - changes) + 1;
  looks.last = last_column;
  while (!looks.changes[static_cast<std::size_t>(looks.last)]) --looks.last;
  return looks;
}

class RowWriter {
 public:
  RowWriter(ScreenOutput& out, int row, const Cell* wanted, const RowLooks& looks)
      : out_(out),
        pens_(out.setup().pens),
        caps_(out.setup().caps),
        row_(row),
        wanted_(wanted),
        looks_(looks) {}

  void run() {
    const int tail = erasable_tail();
    int column = looks_.first;
    while (column != 0) {
      go_to(column);
      // An erase that did not pay from the start of its run pays less from further in.
      if (column >= tail && !line_erase_declined_) {
        if (erase_line_from(column)) return;
        line_erase_declined_ = true;
      }
      int next = 0;
      if (wanted_[column - 1].character == ' ' && column > chars_erase_declined_to_ &&
          erase_chars_from(column, next)) {
        column = next;
        continue;
      }
      // The changed cells that follow and need no erase weighed go out with it.
      int end = column;
      while (end < looks_.last && plain_next(end + 1, tail)) ++end;
      out_.write(&wanted_[column - 1], end - column + 1);
      column = next_change(end);
    }
  }

 private:
  Look wanted_look(int column) const { return looks_.wanted[static_cast<std::size_t>(column)]; }
  bool changes(int column) const { return looks_.changes[static_cast<std::size_t>(column)]; }
  int next_change(int column) const {
    for (int at = column + 1; at <= looks_.last; ++at) {
      if (changes(at)) return at;
    }
    return 0;
  }

  // Whether the changed cell at `column` is only to be written, no erase weighed for it.
  bool plain_next(int column, int tail) const {
    if (!changes(column)) return false;
    if (column >= tail && !line_erase_declined_) return false;
    return wanted_[column - 1].character != ' ' || column <= chars_erase_declined_to_ ||
           caps_.ech.empty();
  }

  // Whether the pen writes the wanted cell at `column` as it should look.
  bool pen_writes(int column) const {
    const MaybePen& pen = out_.pen();
    if (!pen) return false;
    const Cell& cell = wanted_[column - 1];
    return cell.character == ' ' ? Pens::writes_blank(*pen, wanted_look(column))
                                 : *pen == pens_.text(cell.attribute);
  }

  // The cursor to `column`, over the cells before it again where that is shorter; the cells
  // passed over look as wanted already.
  void go_to(int column) {
    const std::optional<int> at = out_.column();
    if (out_.row() == row_ && at && *at < column && column - *at <= out_.move_cost(row_, column)) {
      bool alike = true;
      for (int gap = *at; gap < column && alike; ++gap) alike = pen_writes(gap);
      if (alike) {
        out_.write(&wanted_[*at - 1], column - *at);
        return;
      }
    }
    out_.move_to(row_, column);
  }

  // The first column from which every wanted cell to the row's end is a blank of one look that
  // an erase gives, where an erase of the row's end may stand; past the row when there is none.
  int erasable_tail() const {
    const int none = kScreenColumns + 1;
    if (caps_.el.empty() || looks_.last == 0) return none;
    const Look look = wanted_look(kScreenColumns);
    if (wanted_[kScreenColumns - 1].character != ' ' || !pens_.erase_pen(std::nullopt, look)) {
      return none;
    }
    // Beyond the text area only black is erased.
    if (out_.size().columns > kScreenColumns && look != pens_.erased_look(pens_.black_pen({}))) {
      return none;
    }
    int tail = kScreenColumns;
    while (tail > 1 && wanted_[tail - 2].character == ' ' && wanted_look(tail - 1) == look) {
      --tail;
    }
    return tail;
  }

  // What changing to `pen` for an erase costs, with the change back that the text after needs.
  int erase_pen_cost(Pen pen) const {
    const MaybePen& now = out_.pen();
    if (now == pen) return 0;
    return pens_.change_cost(now, pen) +
           pens_.change_cost(pen, now ? *now : pens_.text(kNormalAttribute));
  }

  // EL from `column` where that is shorter than writing the changed cells left.
  bool erase_line_from(int column) {
    const Look look = wanted_look(column);
    const MaybePen pen = pens_.erase_pen(out_.pen(), look);
    const int erase = erase_pen_cost(*pen) + static_cast<int>(caps_.el.size());
    const int write = looks_.last - column + 1 + (pen_writes(column) ? 0 : erase_pen_cost(*pen));
    if (erase >= write) return false;
    out_.set_pen(*pen);
    out_.erase_line();
    return true;
  }

  // ECH over the run of blanks from `column` where that, and the move after it, is shorter
  // than writing the run; `next` is the column to go on from.
  bool erase_chars_from(int column, int& next) {
    if (caps_.ech.empty()) return false;
    const Look look = wanted_look(column);
    int last = column;  // the run's last changed cell
    for (int at = column + 1;
         at <= looks_.last && wanted_[at - 1].character == ' ' && wanted_look(at) == look; ++at) {
      if (changes(at)) last = at;
    }
    const int count = last - column + 1;
    chars_erase_declined_to_ = last;  // unless it pays, below
    if (count < 2) return false;
    const MaybePen pen = pens_.erase_pen(out_.pen(), look);
    if (!pen) return false;
    next = next_change(last);
    const int after = next == 0 ? 0 : out_.move_cost(row_, next);
    const int erase = erase_pen_cost(*pen) + caps_.ech.cost(count) + after;
    const int write = count + (pen_writes(column) ? 0 : erase_pen_cost(*pen)) +
                      (next == 0 ? 0 : std::min(next - last - 1, after));
    if (erase >= write) return false;
    out_.set_pen(*pen);
    out_.erase_chars(count);
    return true;
  }

  ScreenOutput& out_;
  const Pens& pens_;
  const TerminalCapabilities& caps_;
  bool line_erase_declined_ = false;
  int chars_erase_declined_to_ = 0;  // the last column of a run of blanks not worth an ECH
  int row_;
  const Cell* wanted_;
  const RowLooks& looks_;
};

// A slide pays only where it brings many cells into place; this few changed cells never do.
constexpr int kSlideWorthTrying = 12;
constexpr int kLongestSlide = 16;

// The slide that brings the most changed text cells into place, if it brings more than it
// costs; one look at each distance up to kLongestSlide.
std::optional<Slide> promising_slide(const ScreenOutput& out, const RowBefore& before,
                                     const RowLooks& looks) {
  if (before.erased_from <= kScreenColumns || looks.last - looks.first < kSlideWorthTrying) {
    return std::nullopt;
  }
  std::array<Look, kScreenColumns + 2> shown;
  shown[0] = kNever;
  shown[kScreenColumns + 1] = kNever;
  if (before.looks != nullptr) {
    std::copy_n(before.looks, kScreenColumns, &shown[1]);
  } else {
    look_row(out.setup().pens, before.cells, &shown[1]);
  }
  const auto gains = [&](int column, int from) {
    const auto at = static_cast<std::size_t>(column);
    return looks.changes[at] && looks.wanted[at] == shown[static_cast<std::size_t>(from)] &&
           (looks.wanted[at] & kBlankLook) == 0;  // text, not a blank
  };
  // The distances worth counting: those at which one of a few changed text cells, spread over
  // the row, finds its look (bits 0-15 a delete, 16-31 an insert, by distance - 1).
  constexpr int kCellsLookedAt = 8;
  std::array<int, kScreenColumns> text{};
  int texts = 0;
  for (int column = looks.first; column <= looks.last; ++column) {
    if (looks.changes[static_cast<std::size_t>(column)] &&
        (looks.wanted[static_cast<std::size_t>(column)] & kBlankLook) == 0) {
      text[static_cast<std::size_t>(texts++)] = column;
    }
  }
  if (texts < kSlideWorthTrying) return std::nullopt;
  // A cell and the one after it both found there: moved text comes in runs, a letter alone
  // turns up at many distances by chance.
  const auto found_at = [&](int column, int from) {
    const auto at = static_cast<std::size_t>(column);
    const auto there = static_cast<std::size_t>(from);
    return shown[there] == looks.wanted[at] && shown[there + 1] == looks.wanted[at + 1];
  };
  std::uint32_t candidates = 0;
  for (int sample = 0; sample < kCellsLookedAt; ++sample) {
    const int column = text[static_cast<std::size_t>(sample * texts / kCellsLookedAt)];
    for (int count = 1; count <= kLongestSlide; ++count) {
      const int right = column + count;
      const int left = column - count;
      if (right <= kScreenColumns && found_at(column, right)) candidates |= 1u << (count - 1);
      if (left >= looks.first && found_at(column, left)) {
        candidates |= 1u << (count - 1 + kLongestSlide);
      }
    }
  }
  std::optional<Slide> best;
  int best_gain = 0;
  for (; candidates != 0; candidates &= candidates - 1) {
    const int bit = std::countr_zero(candidates);
    const bool insert = bit >= kLongestSlide;
    const int count = bit % kLongestSlide + 1;
    const int cost = out.slide_cost(insert, count);
    if (cost >= kInfinite) continue;
    int gain = 0;
    if (insert) {
      for (int column = looks.first + count; column <= looks.last; ++column) {
        gain += gains(column, column - count) ? 1 : 0;
      }
    } else {
      for (int column = looks.first; column + count <= kScreenColumns && column <= looks.last;
           ++column) {
        gain += gains(column, column + count) ? 1 : 0;
      }
    }
    if (gain - cost > best_gain) {
      best_gain = gain - cost;
      best = Slide{insert, looks.first, count};
    }
  }
  return best;
}

// The row as a slide leaves it, `moved_in` in the cells it brings in.
std::array<Cell, kScreenColumns> slid(const Cell* cells, const Slide& slide, Cell moved_in) {
  std::array<Cell, kScreenColumns> row{};
  for (int column = 1; column <= kScreenColumns; ++column) {
    int from = column;
    if (column >= slide.column) from = slide.insert ? column - slide.count : column + slide.count;
    const bool brought_in = from > kScreenColumns || (slide.insert && from < slide.column);
    row[static_cast<std::size_t>(column - 1)] = brought_in ? moved_in : cells[from - 1];
  }
  return row;
}

// What a slide brings in: blanks erased with the pen where the terminal says so (bce), so the
// slide is made with a black pen there; elsewhere blanks in the terminal's own background,
// which counts as black, or in the pen's where a terminal fills with it regardless: black too
// for a pen on black. After a slide with another pen, the cells are written.
Cell moved_in_by(const ScreenOutput& out) {
  const Pens& pens = out.setup().pens;
  const Cell blank{' ', kNormalAttribute};
  if (pens.black_pen(out.pen()) != kDefaultPen) return blank;
  if (out.pen() && Pens::writes_blank(*out.pen(), pens.look(blank))) return blank;
  return kUnknownCell;
}

void run_slid(ScreenOutput& out, int row, const Slide& slide, const Cell* wanted,
              const RowLooks& looks) {
  out.move_to(row, slide.column);
  // With bce the slide brings in the pen's background: black.
  const Pen black = out.setup().pens.black_pen(out.pen());
  if (black != kDefaultPen) out.set_pen(black);
  out.slide(slide.insert, slide.count);
  RowWriter(out, row, wanted, looks).run();
}

}  // namespace

void look_row(const Pens& pens, const Cell* cells, Look* looks) {
  // Most rows of a screen are one cell over and over, blanks mostly.
  if (std::all_of(cells + 1, cells + kScreenColumns,
                  [first = cells[0]](const Cell& cell) { return cell == first; })) {
    const Look look = cells[0].character == kUnknownCell.character ? kNever : pens.look(cells[0]);
    std::fill_n(looks, kScreenColumns, look);
    return;
  }
  for (int column = 0; column < kScreenColumns; ++column) {
    const Cell& cell = cells[column];
    looks[column] = cell.character == kUnknownCell.character ? kNever : pens.look(cell);
  }
}

void update_row(ScreenOutput& out, int row, const RowBefore& before, const Cell* wanted,
                const Look* wanted_looks, int last_column, RowMemo* memo) {
  const Pens& pens = out.setup().pens;
  const RowLooks looks = looks_of(pens, before, wanted, wanted_looks, last_column);
  if (looks.first == 0) return;
  // Beyond the text area a slide would bring in or push out cells that are not known.
  if (out.size().columns == kScreenColumns) {
    // What the frame's other plans learned of this row, when they met it showing the same.
    const bool known = memo != nullptr && memo->cells == before.cells &&
                       memo->last_column == last_column && before.erased_from > kScreenColumns;
    std::optional<Slide> slide;
    if (known) {
      slide = memo->slide;
    } else {
      slide = promising_slide(out, before, looks);
      if (memo != nullptr && before.erased_from > kScreenColumns) {
        *memo = RowMemo{};
        memo->cells = before.cells;
        memo->last_column = last_column;
        memo->slide = slide;
      }
    }
    const bool weighed = slide && known && memo->weighed && memo->weighed_pen == out.pen();
    if (slide && (!weighed || memo->slide_wins)) {
      const std::array<Cell, kScreenColumns> after = slid(before.cells, *slide, moved_in_by(out));
      const RowLooks slid_looks =
          looks_of(pens, RowBefore{after.data()}, wanted, wanted_looks, last_column);
      bool wins = weighed;
      if (!weighed) {
        ByteSink plain;
        ScreenOutput plain_out(out, plain);
        RowWriter(plain_out, row, wanted, looks).run();
        ByteSink sliding;
        ScreenOutput sliding_out(out, sliding);
        run_slid(sliding_out, row, *slide, wanted, slid_looks);
        wins = sliding.count() < plain.count();
        if (memo != nullptr && memo->cells == before.cells) {
          memo->weighed = true;
          memo->weighed_pen = out.pen();
          memo->slide_wins = wins;
        }
      }
      if (wins) {
        run_slid(out, row, *slide, wanted, slid_looks);
        return;
      }
    }
  }
  RowWriter(out, row, wanted, looks).run();
}

}  // namespace cvrisk
