/*
 * Finds the cheapest bytes that take the cursor from one cell to another, and sends them. The
 * constructor turns the terminal's capability strings into tables of costs in bytes; the choice
 * methods and route() compare costs without sending, and the send methods write the chosen way
 * into a ByteSink. A choice has to be sent with the start and target it was made for, because the
 * counts are worked out again from them. Rows and columns count from 1 here, while the parameters
 * of cup, hpa and vpa count from 0.
 */
#include "terminal/cursor_moves.h"

#include <algorithm>

namespace cvrisk {
namespace {

// A missing capability costs kInfinite, so it loses to a way the terminal does have without a
// separate test. A fixed string is sent once per step: 3 bytes over 4 columns cost 12.
int length(const std::string& bytes, int times) {
  return bytes.empty() ? kInfinite : static_cast<int>(bytes.size()) * times;
}

int length(const ParameterString& string, int value) {
  return string.empty() ? kInfinite : string.cost(value);
}

}  // namespace

CursorMoves::CursorMoves(const TerminalCapabilities& caps) : caps_(caps) {
  // The counted and step tables are indexed by distance, the address table by the target column
  // itself. Entry 0 is not filled, since a move over no distance returns before it looks anything
  // up.
  for (std::size_t count = 1; count < kColumns; ++count) {
    const int n = static_cast<int>(count);
    right_counted_[count] = length(caps.cuf, n);
    right_steps_[count] = length(caps.cuf1, n);
    left_counted_[count] = length(caps.cub, n);
    left_steps_[count] = length(caps.cub1, n);
    column_address_[count] = length(caps.hpa, n - 1);  // terminfo counts from 0
  }
  for (std::size_t count = 1; count < kRows; ++count) {
    const int n = static_cast<int>(count);
    down_counted_[count] = length(caps.cud, n);
    down_steps_[count] = length(caps.cud1, n);
    down_feeds_[count] = length(caps.ind, n);
    up_counted_[count] = length(caps.cuu, n);
    up_steps_[count] = length(caps.cuu1, n);
    up_feeds_[count] = length(caps.ri, n);
    row_address_[count] = length(caps.vpa, n - 1);
  }
  carriage_return_ = length(caps.cr, 1);
  home_ = length(caps.home, 1);
}

CursorMoves::Choice CursorMoves::vertical_choice(int from_row, int row) const {
  Choice best;
  if (from_row == row) return best;
  best = Choice{Way::Absolute, row_address_[static_cast<std::size_t>(row)]};  // VPA
  const auto count = static_cast<std::size_t>(row > from_row ? row - from_row : from_row - row);
  const bool down = row > from_row;
  // A later way has to be strictly cheaper, so on a tie the earlier one stays: address, counted,
  // steps, feeds.
  const auto keep = [&best](Way way, int cost) {
    if (cost < best.cost) best = Choice{way, cost};
  };
  keep(Way::Counted, down ? down_counted_[count] : up_counted_[count]);  // CUD, CUU
  keep(Way::Steps, down ? down_steps_[count] : up_steps_[count]);
  keep(Way::Feeds, down ? down_feeds_[count] : up_feeds_[count]);  // IND (a line feed), RI
  return best;
}

// With an unknown start column only the ways that don't depend on it compete: the column address
// and those that begin with a carriage return. An empty optional never equals `column`, so the
// early return is taken only for a known column.
CursorMoves::Choice CursorMoves::horizontal_choice(std::optional<int> from_column,
                                                   int column) const {
  Choice best;
  if (from_column == column) return best;
  best = Choice{Way::Absolute, column_address_[static_cast<std::size_t>(column)]};  // HPA
  const auto keep = [&best](Way way, int cost) {
    if (cost < best.cost) best = Choice{way, cost};
  };
  if (column == 1) {
    keep(Way::Return, carriage_return_);  // CR
    return best;
  }
  if (from_column) {
    const bool right = column > *from_column;
    const auto count =
        static_cast<std::size_t>(right ? column - *from_column : *from_column - column);
    keep(Way::Counted, right ? right_counted_[count] : left_counted_[count]);  // CUF, CUB
    keep(Way::Steps, right ? right_steps_[count] : left_steps_[count]);
  }
  // After the carriage return the cursor is in column 1, so column 3 is 2 to the right. With a
  // one-byte cr and a cuf of 4 bytes this costs 5, however far away the cursor was.
  const auto rest = static_cast<std::size_t>(column - 1);
  keep(Way::ReturnRight,
       carriage_return_ + std::min(right_counted_[rest], right_steps_[rest]));  // CR, CUF
  return best;
}

void CursorMoves::send_vertical(ByteSink& sink, Choice choice, int from_row, int row) const {
  const int count = row > from_row ? row - from_row : from_row - row;
  const bool down = row > from_row;
  switch (choice.way) {
    // vertical_choice never picks the two return ways; they belong to horizontal moves.
    case Way::Stay:
    case Way::Return:
    case Way::ReturnRight:
      break;
    case Way::Absolute:
      sink.put(caps_.vpa, row - 1);  // VPA
      break;
    case Way::Counted:
      sink.put(down ? caps_.cud : caps_.cuu, count);  // CUD, CUU
      break;
    case Way::Steps:
      sink.put(down ? caps_.cud1 : caps_.cuu1, count);
      break;
    case Way::Feeds:
      sink.put(down ? caps_.ind : caps_.ri, count);  // IND, RI
      break;
  }
}

void CursorMoves::send_horizontal(ByteSink& sink, Choice choice, std::optional<int> from_column,
                                  int column) const {
  switch (choice.way) {
    case Way::Stay:
    case Way::Feeds:
      break;
    case Way::Absolute:
      sink.put(caps_.hpa, column - 1);  // HPA
      break;
    case Way::Counted:
    case Way::Steps: {
      // The start column is known here: horizontal_choice offers these two ways only when it is.
      const bool right = column > *from_column;
      const int count = right ? column - *from_column : *from_column - column;
      if (choice.way == Way::Counted) {
        sink.put(right ? caps_.cuf : caps_.cub, count);  // CUF, CUB
      } else {
        sink.put(right ? caps_.cuf1 : caps_.cub1, count);
      }
      break;
    }
    case Way::Return:
      sink.put(caps_.cr);
      break;
    case Way::ReturnRight: {
      sink.put(caps_.cr);
      const auto rest = static_cast<std::size_t>(column - 1);
      // Has to pick the cheaper of the two as the min in horizontal_choice did, or the bytes sent
      // would differ from the cost. A missing cuf stands at kInfinite and so gives way to cuf1.
      if (right_counted_[rest] <= right_steps_[rest]) {
        sink.put(caps_.cuf, column - 1);  // CUF
      } else {
        sink.put(caps_.cuf1, column - 1);
      }
      break;
    }
  }
}

int CursorMoves::vertical(ByteSink& sink, int from_row, int row) const {
  const Choice choice = vertical_choice(from_row, row);
  send_vertical(sink, choice, from_row, row);
  return choice.cost;
}

// Reaches the row without asking for a particular column, and returns the column the cursor is
// then in: the old one, possibly unknown, after a purely vertical move, or 1 after an address. The
// caller has to go on from the returned column.
std::optional<int> CursorMoves::to_row(ByteSink& sink, std::optional<int> from_row,
                                       std::optional<int> from_column, int row) const {
  // With no known start, route() can offer only cup, or home for row 1.
  const int address = route(std::nullopt, std::nullopt, row, 1).cost;
  if (from_row) {
    const Choice down = vertical_choice(*from_row, row);
    // On a tie the vertical move wins, which keeps the column.
    if (down.cost <= address) {
      send_vertical(sink, down, *from_row, row);
      return from_column;
    }
  } else if (row_address_[static_cast<std::size_t>(row)] < address) {
    sink.put(caps_.vpa, row - 1);  // VPA
    return from_column;
  }
  move(sink, std::nullopt, std::nullopt, row, 1);
  return 1;
}

// Compares one address for the cell with a vertical move followed by a horizontal one. The second
// needs a known start row but not a known column. An address wins ties.
CursorMoves::Route CursorMoves::route(std::optional<int> from_row, std::optional<int> from_column,
                                      int row, int column) const {
  Route best;
  if (from_row && from_column && *from_row == row && *from_column == column) return best;
  // CUP, or home for the first cell.
  best.way = Route::Way::Address;
  best.cost = caps_.cup.empty() ? kInfinite : caps_.cup.cost(row - 1, column - 1);
  if (row == 1 && column == 1 && home_ < best.cost) best = {Route::Way::Home, home_, {}, {}};
  if (from_row) {
    const Choice down = vertical_choice(*from_row, row);
    const Choice along = horizontal_choice(from_column, column);
    // With one-byte cud1 and cr, row 5, column 10 to row 6, column 1 costs 1 + 1 = 2, against 6
    // for an address such as ESC [ 6 ; 1 H.
    if (down.cost + along.cost < best.cost) {
      best = {Route::Way::Along, down.cost + along.cost, down, along};
    }
  }
  return best;
}

int CursorMoves::move(ByteSink& sink, std::optional<int> from_row, std::optional<int> from_column,
                      int row, int column) const {
  const Route best = route(from_row, from_column, row, column);
  switch (best.way) {
    case Route::Way::Stay:
      break;
    case Route::Way::Address:
      sink.put(caps_.cup, row - 1, column - 1);  // CUP
      break;
    case Route::Way::Home:
      sink.put(caps_.home);
      break;
    case Route::Way::Along:
      // The start row is known, since route() considers this way only then; the column may still
      // be unknown.
      send_vertical(sink, best.down, *from_row, row);
      send_horizontal(sink, best.along, from_column, column);
      break;
  }
  return best.cost;
}

}  // namespace cvrisk
