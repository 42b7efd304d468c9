#include "terminal/cursor_moves.h"

namespace cvrisk {

CursorMoves::Step CursorMoves::plain(const std::string& bytes, int times) {
  Step step;
  step.kind = Step::Kind::Plain;
  step.plain = &bytes;
  step.times = times;
  step.cost = bytes.empty() ? kInfinite : static_cast<int>(bytes.size()) * times;
  return step;
}

CursorMoves::Step CursorMoves::counted(const ParameterString& string, int value) {
  Step step;
  step.kind = Step::Kind::Counted;
  step.counted = &string;
  step.value = value;
  step.times = 1;
  step.cost = string.empty() ? kInfinite : string.cost(value);
  return step;
}

void CursorMoves::send(ByteSink& sink, const Step& step) {
  switch (step.kind) {
    case Step::Kind::None:
      break;
    case Step::Kind::Plain:
      sink.put(*step.plain, step.times);
      break;
    case Step::Kind::Counted:
      sink.put(*step.counted, step.value);
      break;
  }
}

CursorMoves::Step CursorMoves::vertical_step(int from_row, int row) const {
  Step best;
  if (from_row == row) return best;
  best.cost = kInfinite;
  keep_cheaper(best, counted(caps_.vpa, row - 1));  // VPA
  const int count = row > from_row ? row - from_row : from_row - row;
  if (row > from_row) {
    keep_cheaper(best, counted(caps_.cud, count));  // CUD
    keep_cheaper(best, plain(caps_.cud1, count));
    keep_cheaper(best, plain(caps_.ind, count));  // IND, a line feed
  } else {
    keep_cheaper(best, counted(caps_.cuu, count));  // CUU
    keep_cheaper(best, plain(caps_.cuu1, count));
    keep_cheaper(best, plain(caps_.ri, count));  // RI
  }
  return best;
}

CursorMoves::Step CursorMoves::horizontal_step(std::optional<int> from_column, int column) const {
  Step best;
  if (from_column == column) return best;
  best.cost = kInfinite;
  keep_cheaper(best, counted(caps_.hpa, column - 1));  // HPA
  if (column == 1) {
    keep_cheaper(best, plain(caps_.cr, 1));  // CR
    return best;
  }
  if (!from_column) return best;
  if (column > *from_column) {
    keep_cheaper(best, counted(caps_.cuf, column - *from_column));  // CUF
    keep_cheaper(best, plain(caps_.cuf1, column - *from_column));
  } else {
    keep_cheaper(best, counted(caps_.cub, *from_column - column));  // CUB
    keep_cheaper(best, plain(caps_.cub1, *from_column - column));
  }
  return best;
}

int CursorMoves::vertical(ByteSink& sink, int from_row, int row) const {
  const Step step = vertical_step(from_row, row);
  send(sink, step);
  return step.cost;
}

int CursorMoves::move(ByteSink& sink, std::optional<int> from_row, std::optional<int> from_column,
                      int row, int column) const {
  if (from_row == row && from_column == column) return 0;
  // CUP, or home for the first cell.
  int best = caps_.cup.empty() ? kInfinite : caps_.cup.cost(row - 1, column - 1);
  const bool home = row == 1 && column == 1 && !caps_.home.empty() &&
                    static_cast<int>(caps_.home.size()) < best;
  if (home) best = static_cast<int>(caps_.home.size());
  Step down;
  Step along;
  // CR and then a move right reach a column from an unknown one.
  Step carriage;
  Step right;
  bool relative = false;
  bool from_carriage = false;
  if (from_row) {
    down = vertical_step(*from_row, row);
    along = horizontal_step(from_column, column);
    if (column > 1) {
      carriage = plain(caps_.cr, 1);
      right = horizontal_step(1, column);
      if (carriage.cost + right.cost < along.cost) {
        along.cost = carriage.cost + right.cost;
        from_carriage = true;
      }
    }
    if (down.cost + along.cost < best) {
      best = down.cost + along.cost;
      relative = true;
    }
  }
  if (!relative) {
    if (home) {
      sink.put(caps_.home);
    } else {
      sink.put(caps_.cup, row - 1, column - 1);  // CUP
    }
    return best;
  }
  send(sink, down);
  if (from_carriage) {
    send(sink, carriage);
    send(sink, right);
  } else {
    send(sink, along);
  }
  return best;
}

}  // namespace cvrisk
