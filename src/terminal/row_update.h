#pragma once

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
  int erased_from = kScreenColumns + 1;
  Look erased = 0;
};

// Brings `row` from what it shows to `wanted` (its 80 cells), writing no further than
// `last_column`, greedily from left to right: the cells that look different are written, an
// unchanged gap between them is sent again where that is shorter than a move over it, and a run
// of blanks is erased (ECH, or EL for the row's end) where that is shorter than writing it.
void update_row(ScreenOutput& out, int row, const RowBefore& before, const Cell* wanted,
                int last_column);

}  // namespace cvrisk
