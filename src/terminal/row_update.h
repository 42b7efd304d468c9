#pragma once

#include <optional>

#include "console/screen.h"
#include "terminal/pen.h"
#include "terminal/screen_output.h"

namespace cvrisk {

// A cell of TerminalState::cells that stands for "not known": the model holds only glyphs.
inline constexpr Cell kUnknownCell{'\x01', 0};

// What a row shows before a frame draws it: its cells, and from `erased_from` on the blanks
// an erase left (of look `erased`) in their place.
struct RowBefore {
  const Cell* cells = nullptr;  // the row's 80 cells, column 1 first
  const Look* looks = nullptr;  // their looks, where worked out already
  int erased_from = kScreenColumns + 1;
  Look erased = 0;
};

// The text of a row moved sideways by the terminal: from `column` on, `count` cells deleted
// (DCH, the rest moving left) or `count` blanks inserted (ICH, the rest moving right).
struct Slide {
  bool insert = false;
  int column = 0;
  int count = 0;
};

// What update_row learns of a row that the plans of one frame meet again: which slide promises
// most, looked for once for the cells the row shows.
struct RowMemo {
  const Cell* cells = nullptr;  // what it was learned from; nothing learned while null
  int last_column = 0;
  std::optional<Slide> slide;
  // Whether the slide beat writing the row, weighed from the pen named (both begin with the
  // same move, so the cursor hardly matters).
  bool weighed = false;
  MaybePen weighed_pen;
  bool slide_wins = false;
};

// Brings `row` from what it shows to `wanted` (its 80 cells), writing no further than
// `last_column`, greedily from left to right: the cells that look different are written, an
// unchanged gap between them is sent again where that is shorter than a move over it, and a run
// of blanks is erased (ECH, or EL for the row's end) where that is shorter than writing it.
// `wanted_looks` may give the wanted cells' looks, worked out already; `memo` may keep what
// the row's search learns for the frame's other plans.
void update_row(ScreenOutput& out, int row, const RowBefore& before, const Cell* wanted,
                const Look* wanted_looks, int last_column, RowMemo* memo = nullptr);

// The looks of a row's 80 cells; an unknown cell's look is no cell's.
void look_row(const Pens& pens, const Cell* cells, Look* looks);

}  // namespace cvrisk
