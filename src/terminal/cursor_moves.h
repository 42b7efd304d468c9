#pragma once

#include <array>
#include <optional>

#include "console/screen.h"
#include "terminal/byte_sink.h"
#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// The cheapest cursor move among what the entry has: CUP and home; a vertical part (VPA, the
// relative moves and their one-step forms, line feeds) with a horizontal one (HPA, CR, CR and a
// move right, the relative moves). Rows and columns count from 1, up to one column past the
// text area. Assumes output processing off (a line feed keeps the column) and no scroll region,
// so that a line feed never scrolls on the way to a row on the screen.
class CursorMoves {
 public:
  explicit CursorMoves(const TerminalCapabilities& caps);

  // Moves from where the cursor stands, either coordinate unknown, to (row, column), into
  // `sink`; returns what it took. The first of equally cheap moves is taken.
  int move(ByteSink& sink, std::optional<int> from_row, std::optional<int> from_column, int row,
           int column) const;
  int cost(std::optional<int> from_row, std::optional<int> from_column, int row,
           int column) const {
    return route(from_row, from_column, row, column).cost;
  }
  // The cheapest move to `row` that keeps the column, from a known row.
  int vertical(ByteSink& sink, int from_row, int row) const;
  // To `row`, the column let go, from a row that may be unknown: that move, or VPA, or CUP to
  // column 1 where shorter. Gives the column it leaves, where known.
  std::optional<int> to_row(ByteSink& sink, std::optional<int> from_row,
                            std::optional<int> from_column, int row) const;

 private:
  // The ways along one axis, in the order they are weighed.
  enum class Way { Stay, Absolute, Counted, Steps, Feeds, Return, ReturnRight };
  struct Choice {
    Way way = Way::Stay;
    int cost = 0;
  };
  // The move chosen: nothing, CUP, home, or a vertical part with a horizontal one.
  struct Route {
    enum class Way { Stay, Address, Home, Along };
    Way way = Way::Stay;
    int cost = 0;
    Choice down;
    Choice along;
  };
  Route route(std::optional<int> from_row, std::optional<int> from_column, int row,
              int column) const;
  Choice vertical_choice(int from_row, int row) const;
  Choice horizontal_choice(std::optional<int> from_column, int column) const;
  void send_vertical(ByteSink& sink, Choice choice, int from_row, int row) const;
  void send_horizontal(ByteSink& sink, Choice choice, std::optional<int> from_column,
                       int column) const;

  const TerminalCapabilities& caps_;
  // What each way costs, worked out once from the strings' own costs: by count along an axis,
  // and by place for the absolute moves.
  static constexpr std::size_t kColumns = kScreenColumns + 2;
  static constexpr std::size_t kRows = kScreenRows + 1;
  std::array<int, kColumns> right_counted_{};   // CUF n
  std::array<int, kColumns> right_steps_{};     // cuf1 n times
  std::array<int, kColumns> left_counted_{};    // CUB n
  std::array<int, kColumns> left_steps_{};      // cub1 n times
  std::array<int, kColumns> column_address_{};  // HPA
  std::array<int, kRows> down_counted_{};       // CUD n
  std::array<int, kRows> down_steps_{};         // cud1 n times
  std::array<int, kRows> down_feeds_{};         // IND n times
  std::array<int, kRows> up_counted_{};         // CUU n
  std::array<int, kRows> up_steps_{};           // cuu1 n times
  std::array<int, kRows> up_feeds_{};           // RI n times
  std::array<int, kRows> row_address_{};        // VPA
  int carriage_return_ = kInfinite;
  int home_ = kInfinite;
};

}  // namespace cvrisk
