#pragma once

#include <optional>

#include "terminal/byte_sink.h"
#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// The cost of what the terminal cannot do; sums of a few stay far from overflowing.
inline constexpr int kInfinite = 1 << 20;

// The cheapest cursor move among what the entry has: CUP and home; a vertical part (VPA, the
// relative moves and their one-step forms, line feeds) with a horizontal one (HPA, CR, CR and a
// move right, the relative moves). Rows and columns count from 1. Assumes output processing
// off (a line feed keeps the column) and no scroll region, so that a line feed never scrolls
// on the way to a row on the screen.
class CursorMoves {
 public:
  explicit CursorMoves(const TerminalCapabilities& caps) : caps_(caps) {}

  // Moves from where the cursor stands, either coordinate unknown, to (row, column), into
  // `sink`; returns what it took. The first of equally cheap moves is taken.
  int move(ByteSink& sink, std::optional<int> from_row, std::optional<int> from_column, int row,
           int column) const;
  int cost(std::optional<int> from_row, std::optional<int> from_column, int row,
           int column) const {
    ByteSink counting;
    return move(counting, from_row, from_column, row, column);
  }
  // The cheapest move to `row` that keeps the column, from a known row.
  int vertical(ByteSink& sink, int from_row, int row) const;

 private:
  // One string, or a counted one, sent `times` times along one axis.
  struct Step {
    enum class Kind { None, Plain, Counted } kind = Kind::None;
    const std::string* plain = nullptr;
    const ParameterString* counted = nullptr;
    int value = 0;  // a count, or terminfo's row or column
    int times = 0;
    int cost = 0;
  };
  static Step plain(const std::string& bytes, int times);
  static Step counted(const ParameterString& string, int value);
  static void keep_cheaper(Step& best, const Step& option) {
    if (option.cost < best.cost) best = option;
  }
  static void send(ByteSink& sink, const Step& step);
  Step vertical_step(int from_row, int row) const;
  Step horizontal_step(std::optional<int> from_column, int column) const;

  const TerminalCapabilities& caps_;
};

}  // namespace cvrisk
