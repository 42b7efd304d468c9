// The renderer: from what the terminal shows (TerminalState) and the screen model to the bytes
// that make the terminal show the model, with nothing but what its capabilities offer.
//
// A frame is the cheapest of a few plans (Plan): a diff of the cells; a diff after the
// terminal's own scroll of rows 1-24 where the model scrolled; an erase of the display, of its
// rows from some row down, or of those from the cursor's row, followed by drawing. The diff is
// worked out first, and every other plan only while a lower bound of its bytes is still below
// the best so far. Characters typed at the cursor, the commonest frame, are written as they
// are without a search: nothing can cost less.
//
// Within a row, RowPlan searches which cells to write (re-sending unchanged ones across short
// gaps), which blanks to erase (ECH, EL) and whether to slide the row's text sideways first
// (DCH, ICH). The plans of a frame meet the same rows: a row's search is kept for what the row
// shows and begun again from each state, and a row drawn from the same state is replayed.
// Each move, erase, slide, scroll and pen change is a capability string and costs its length;
// a move is the cheapest of what the terminal has among CUP, home, HPA and VPA, the relative
// moves and their one-step forms, CR, and line feeds (cud1, ind).
//
// Pens: text keeps its colours on a terminal with 8 colours or more (a bright foreground as bold
// below 16); without colours a bright foreground shows as bold, a background other than black
// as reverse video, and blink as blink, where the terminal has them. Erasing fills with the
// pen's background only where the terminal says so (bce), and there only black is erased beyond
// the text area; elsewhere the pen is reset first, so that erased cells show the terminal's own
// background, which counts as black.

#include "terminal/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace cvrisk {
namespace {

// Shown, word-wrapped and centred, on a window too small for the text area.
constexpr std::string_view kSmallWindowNotice =
    "Please make the window at least 80 columns by 24 rows";

constexpr int kNoRow = 0;
// The cost of what the terminal cannot do; sums of a few stay far from overflowing.
constexpr int kInfinite = 1 << 20;

using MaybePen = std::optional<Pen>;

// A pen's code: bits 0-4 the foreground, bits 5-8 the background (0 the terminal's default,
// else the ANSI colour + 1), then bold, reverse and blink.
constexpr Pen kDefaultPen = 0;
constexpr Pen kBoldBit = 1 << 9;
constexpr Pen kReverseBit = 1 << 10;
constexpr Pen kBlinkBit = 1 << 11;
constexpr Pen kFlagBits = kBoldBit | kReverseBit | kBlinkBit;

int foreground_of(Pen pen) { return pen & 0x1f; }
int background_of(Pen pen) { return (pen >> 5) & 0x0f; }
Pen make_pen(int foreground, int background, Pen flags) {
  return static_cast<Pen>(foreground | (background << 5) | flags);
}

// What a blank written or erased with `pen` shows: its background, the default counted as black,
// or reverse video.
int blank_look(Pen pen) {
  const int background = background_of(pen);
  return (background <= 1 ? 0 : background) | ((pen & kReverseBit) != 0 ? 0x10 : 0);
}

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

// Sets `count` cells from `first` to `value`, the filled part copied onto the rest: erasing a
// screen cell by cell would be the most a frame does.
void fill_cells(Cell* first, int count, Cell value) {
  if (count <= 0) return;
  static_assert(std::is_trivially_copyable_v<Cell>);
  first[0] = value;
  for (int done = 1; done < count;) {
    const int more = std::min(done, count - done);
    std::memcpy(first + done, first, static_cast<std::size_t>(more) * sizeof(Cell));
    done += more;
  }
}

// A cell of TerminalState::cells that stands for "not known": the renderer stores only glyphs.
constexpr Cell kUnknownCell{'\x01', 0};

// A capability string as a part of a pen change; SGR ones are joined into one sequence.
struct Piece {
  std::string_view bytes;
  bool sgr = false;

  int cost() const { return bytes.empty() ? kInfinite : static_cast<int>(bytes.size()); }
  std::string_view parameters() const { return bytes.substr(2, bytes.size() - 3); }
};

// A move along one axis: one string sent `repeat` times.
struct Step {
  std::string_view bytes;
  int repeat = 0;
  int cost() const {
    return repeat == 0 ? 0 : bytes.empty() ? kInfinite : static_cast<int>(bytes.size()) * repeat;
  }
};

// Up to three steps: a vertical one, then one or two horizontal ones.
struct Move {
  std::array<Step, 3> steps{};
  int cost() const { return steps[0].cost() + steps[1].cost() + steps[2].cost(); }
};

// The cheapest of `options`; the first of equal ones.
Step cheapest(std::initializer_list<Step> options) {
  Step best = *options.begin();
  for (const Step& option : options) {
    if (option.cost() < best.cost()) best = option;
  }
  return best;
}

// Move costs by two places, two bytes each, so that the tables stay in few cache lines: a
// frame's first key finds them cold.
template <std::size_t Rows, std::size_t Columns>
class CostTable {
 public:
  int at(std::size_t row, std::size_t column) const {
    const int cost = costs_[row][column];
    return cost == kUnreachable ? kInfinite : cost;
  }
  void set(std::size_t row, std::size_t column, int cost) {
    costs_[row][column] = static_cast<std::uint16_t>(std::min(cost, int{kUnreachable}));
  }

 private:
  static constexpr std::uint16_t kUnreachable = 0xffff;
  std::array<std::array<std::uint16_t, Columns>, Rows> costs_{};
};

}  // namespace

struct Renderer::Terminal {
  explicit Terminal(TerminalCapabilities capabilities);

  TerminalCapabilities caps;
  bool colour = false;         // 8 colours and a pen reset
  bool bright = false;         // 16 colours
  bool erase_in_pen = false;   // erasing fills with the pen's background colour (bce)
  bool wraps = false;          // autowrap stays on for the run
  bool wraps_at_once = false;  // and moves to the next row as soon as the last column is written
  bool hides_cursor = false;
  int longest_move = 0;                        // the longest cursor address
  std::array<Pen, 256> text_pen{};             // by attribute
  std::array<std::uint32_t, 256> blank_key{};  // look() of a blank, by attribute
  std::array<char, 256> glyphs{};              // glyph(), by code
  Piece reset;
  Piece bold;
  Piece reverse;
  Piece blink;
  std::array<Piece, TerminalCapabilities::kColours> foreground{};
  std::array<Piece, 8> background{};
  // Costs of moves: to (row, column) from anywhere; along a row from a column (0 unknown, 81
  // just past the area) to a column; along a column from a row to a row.
  CostTable<kScreenRows + 1, kScreenColumns + 1> address_cost;
  CostTable<kScreenColumns + 2, kScreenColumns + 1> horizontal_cost;
  CostTable<kScreenRows + 1, kScreenRows + 1> vertical_cost;
  // The cheapest moves right and left by a count along a row.
  std::array<Step, kScreenColumns + 1> right_steps{};
  std::array<Step, kScreenColumns + 1> left_steps{};

  // Moves, the cheapest the terminal has; the first of equal ones, as the costs above.
  Step address(int row, int column) const {
    const Step cup{caps.cursor_address(row, column), 1};
    if (row == 1 && column == 1) return cheapest({cup, Step{caps.home, 1}});
    return cup;
  }
  Move horizontal(std::optional<int> from, int to) const;
  Move vertical(int from, int to) const;
  Move move(std::optional<int> from_row, std::optional<int> from_column, int row, int column) const;
  int move_cost(std::optional<int> from_row, std::optional<int> from_column, int row,
                int column) const {
    if (from_row == row && from_column == column) return 0;
    int best = address_cost.at(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
    if (from_row && *from_row >= 1 && *from_row <= kScreenRows) {
      best = std::min(
          best,
          vertical_cost.at(static_cast<std::size_t>(*from_row), static_cast<std::size_t>(row)) +
              horizontal_cost.at(static_cast<std::size_t>(from_column.value_or(0)),
                                 static_cast<std::size_t>(column)));
    }
    return best;
  }

  // The pen changes: the pieces from `from` (unknown allowed) to `to`, their cost and bytes.
  int pen_pieces(const MaybePen& from, Pen to, std::array<const Piece*, 6>& pieces) const;
  int pen_change_cost(const MaybePen& from, Pen to) const;
  void append_pen_change(std::string& out, const MaybePen& from, Pen to) const;

  // The attribute a blank in `pen` looks like, and the one erasing or sliding with `pen` leaves.
  std::uint8_t blank_attribute(Pen pen) const {
    if ((pen & kReverseBit) != 0) return 0x70;
    const int code = background_of(pen);
    return static_cast<std::uint8_t>((code <= 1 ? 0 : ansi_colour(code - 1)) << 4 |
                                     kNormalAttribute);
  }
  std::uint8_t fill_attribute(Pen pen) const {
    return erase_in_pen ? blank_attribute(static_cast<Pen>(pen & ~kFlagBits)) : kNormalAttribute;
  }
  // Where erasing fills with the terminal's own background, a pen with no attributes and no
  // colour but a black background erases the same as the default one; any other is reset
  // first, so that nothing of it reaches the erased cells.
  static bool erases_plain(Pen pen) { return (pen & kFlagBits) == 0 && background_of(pen) <= 1; }
  // A pen that erases to blanks looking like `wanted`, keeping `pen` where it does; none when
  // no erase gives that look.
  MaybePen erase_pen(const MaybePen& pen, const Cell& wanted) const {
    const Pen target = text_pen[wanted.attribute];
    if (erase_in_pen) {
      if (pen && background_of(*pen) != 0 && background_of(*pen) == background_of(target)) {
        return pen;
      }
      return target;
    }
    if (blank_look(target) != 0) return std::nullopt;
    if (pen && erases_plain(*pen)) return pen;
    return erases_plain(target) ? target : kDefaultPen;
  }
  // A pen that erases to black, keeping `pen` where it does: nothing else is ever erased
  // outside the text area.
  Pen black_pen(const MaybePen& pen) const {
    if (!erase_in_pen) return pen && erases_plain(*pen) ? *pen : kDefaultPen;
    if (pen && background_of(*pen) == 1) return *pen;
    return text_pen[kNormalAttribute];
  }
  // What a cell looks like: equal keys for cells that look the same.
  std::uint32_t look(const Cell& cell) const {
    if (is_blank(cell)) return blank_key[cell.attribute];
    return static_cast<std::uint32_t>(
               glyphs[static_cast<std::size_t>(static_cast<unsigned char>(cell.character))])
               << 16 |
           text_pen[cell.attribute];
  }
  // `shown` may be a cell of TerminalState::cells that is not known.
  bool looks_same(const Cell& shown, const Cell& wanted) const {
    if (shown.character == kUnknownCell.character) return false;
    return shown == wanted || look(shown) == look(wanted);
  }

  // DCH / ICH of `count` cells.
  Step slide(bool insert, int count) const {
    const auto& table = insert ? caps.ich : caps.dch;
    return cheapest({Step{TerminalCapabilities::at(table, count), 1},
                     Step{insert ? caps.ich1 : caps.dch1, count}});
  }
  // ECH of `count` cells, or none.
  Step erase_chars(int count) const { return Step{TerminalCapabilities::at(caps.ech, count), 1}; }
  // Rows 1-24 scrolled up by `count` once the cursor stands on row 24.
  Step scroll(int count) const {
    return cheapest({Step{TerminalCapabilities::at(caps.indn, count), 1}, Step{caps.ind, count}});
  }
};

namespace {

using Terminal = Renderer::Terminal;

void append(std::string& out, const Step& step) {
  for (int i = 0; i < step.repeat; ++i) out += step.bytes;
}

Piece piece_of(std::string_view bytes) { return Piece{bytes, is_sgr(bytes)}; }

// A string that resets the rendition, besides what it is for: no use as a pen's part.
bool resets(std::string_view bytes) {
  return bytes.find("\x1b[m") != std::string_view::npos ||
         bytes.find("\x1b[0m") != std::string_view::npos ||
         bytes.find("\x1b[0;") != std::string_view::npos;
}

}  // namespace

Renderer::Terminal::Terminal(TerminalCapabilities capabilities) : caps(std::move(capabilities)) {
  // The pieces point into `caps`, which stays as it is for as long as this.
  const bool can_reset = !caps.pen_reset.empty();
  reset = piece_of(caps.pen_reset);
  const auto usable = [can_reset](std::string_view bytes) {
    return can_reset && !bytes.empty() && !resets(bytes) ? piece_of(bytes) : Piece{};
  };
  bold = usable(caps.bold);
  reverse = usable(caps.rev);
  blink = usable(caps.blink);
  colour = can_reset && caps.colors >= 8;
  for (int index = 0; index < TerminalCapabilities::kColours; ++index) {
    const auto at = static_cast<std::size_t>(index);
    foreground[at] = usable(TerminalCapabilities::at(caps.setaf, index));
    if (index < 8) {
      background[at] = usable(TerminalCapabilities::at(caps.setab, index));
      colour = colour && !foreground[at].bytes.empty() && !background[at].bytes.empty();
    }
  }
  bright = colour && caps.colors >= 16;
  for (int index = 8; index < TerminalCapabilities::kColours; ++index) {
    bright = bright && !foreground[static_cast<std::size_t>(index)].bytes.empty();
  }
  erase_in_pen = caps.bce && colour;
  wraps = caps.am && !caps.autowrap_switchable();
  wraps_at_once = wraps && !caps.xenl;
  hides_cursor = caps.cursor_hideable();

  for (int attribute = 0; attribute < 256; ++attribute) {
    const int foreground_colour = attribute & 0x0f;
    const int background_colour = (attribute >> 4) & 0x07;
    const bool light = (foreground_colour & 8) != 0;
    Pen flags = 0;
    if ((attribute & 0x80) != 0 && !blink.bytes.empty()) flags |= kBlinkBit;
    int foreground_code = 0;
    int background_code = 0;
    if (colour) {
      foreground_code = ansi_colour(foreground_colour & 7) + (bright && light ? 8 : 0) + 1;
      background_code = ansi_colour(background_colour) + 1;
      if (light && !bright && !bold.bytes.empty()) flags |= kBoldBit;
    } else {
      if (light && !bold.bytes.empty()) flags |= kBoldBit;
      if (background_colour != 0 && !reverse.bytes.empty()) flags |= kReverseBit;
    }
    text_pen[static_cast<std::size_t>(attribute)] =
        make_pen(foreground_code, background_code, flags);
    blank_key[static_cast<std::size_t>(attribute)] =
        0x80000000u |
        static_cast<std::uint32_t>(blank_look(text_pen[static_cast<std::size_t>(attribute)]));
    glyphs[static_cast<std::size_t>(attribute)] = glyph(static_cast<char>(attribute));
  }

  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::size_t length = caps.cursor_address(row, column).size();
      const int cost = length == 0 ? kInfinite : static_cast<int>(length);
      address_cost.set(static_cast<std::size_t>(row), static_cast<std::size_t>(column), cost);
      longest_move = std::max(longest_move, cost);
    }
  }
  address_cost.set(1, 1, address(1, 1).cost());
  for (int count = 1; count <= kScreenColumns; ++count) {
    right_steps[static_cast<std::size_t>(count)] =
        cheapest({Step{TerminalCapabilities::at(caps.cuf, count), 1}, Step{caps.cuf1, count}});
    left_steps[static_cast<std::size_t>(count)] =
        cheapest({Step{TerminalCapabilities::at(caps.cub, count), 1}, Step{caps.cub1, count}});
  }
  // The costs of horizontal() and vertical(), worked out from the same steps once for each
  // count rather than for each pair of places.
  const int carriage_return = Step{caps.cr, 1}.cost();
  std::array<int, kScreenColumns + 1> right_cost{};
  std::array<int, kScreenColumns + 1> left_cost{};
  for (std::size_t count = 1; count <= kScreenColumns; ++count) {
    right_cost[count] = right_steps[count].cost();
    left_cost[count] = left_steps[count].cost();
  }
  for (int to = 1; to <= kScreenColumns; ++to) {
    const auto at = static_cast<std::size_t>(to);
    const int absolute = std::min(Step{TerminalCapabilities::at(caps.hpa, to), 1}.cost(),
                                  to == 1 ? carriage_return : carriage_return + right_cost[at - 1]);
    horizontal_cost.set(0, at, absolute);
    for (std::size_t from = 1; from <= kScreenColumns + 1; ++from) {
      horizontal_cost.set(from, at,
                          from == at  ? 0
                          : to == 1   ? absolute
                          : at > from ? std::min(absolute, right_cost[at - from])
                                      : std::min(absolute, left_cost[from - at]));
    }
  }
  std::array<int, kScreenRows + 1> down_cost{};
  std::array<int, kScreenRows + 1> up_cost{};
  for (int count = 1; count <= kScreenRows; ++count) {
    const auto at = static_cast<std::size_t>(count);
    down_cost[at] = std::min({Step{TerminalCapabilities::at(caps.cud, count), 1}.cost(),
                              Step{caps.cud1, count}.cost(), Step{caps.ind, count}.cost()});
    up_cost[at] = std::min({Step{TerminalCapabilities::at(caps.cuu, count), 1}.cost(),
                            Step{caps.cuu1, count}.cost(), Step{caps.ri, count}.cost()});
  }
  for (int to = 1; to <= kScreenRows; ++to) {
    const int row_address = Step{TerminalCapabilities::at(caps.vpa, to), 1}.cost();
    for (int from = 1; from <= kScreenRows; ++from) {
      vertical_cost.set(
          static_cast<std::size_t>(from), static_cast<std::size_t>(to),
          from == to
              ? 0
              : std::min(row_address, to > from ? down_cost[static_cast<std::size_t>(to - from)]
                                                : up_cost[static_cast<std::size_t>(from - to)]));
    }
  }
}

Move Renderer::Terminal::horizontal(std::optional<int> from, int to) const {
  Move best;
  if (from == to) return best;
  const auto right = [this](int count) { return right_steps[static_cast<std::size_t>(count)]; };
  const auto left = [this](int count) { return left_steps[static_cast<std::size_t>(count)]; };
  const auto consider = [&best](Move option) {
    if (option.cost() < best.cost()) best = option;
  };
  best.steps[1] = Step{TerminalCapabilities::at(caps.hpa, to), 1};
  if (to == 1) {
    consider(Move{{Step{}, Step{caps.cr, 1}, Step{}}});
    return best;
  }
  consider(Move{{Step{}, Step{caps.cr, 1}, right(to - 1)}});
  if (!from) return best;
  if (to > *from) {
    consider(Move{{Step{}, right(to - *from), Step{}}});
  } else {
    consider(Move{{Step{}, left(*from - to), Step{}}});
  }
  return best;
}

Move Renderer::Terminal::vertical(int from, int to) const {
  Move best;
  if (from == to) return best;
  const int count = std::abs(to - from);
  best.steps[0] =
      cheapest({Step{TerminalCapabilities::at(caps.vpa, to), 1},
                to > from ? Step{TerminalCapabilities::at(caps.cud, count), 1}
                          : Step{TerminalCapabilities::at(caps.cuu, count), 1},
                to > from ? Step{caps.cud1, count} : Step{caps.cuu1, count},
                // A line feed or reverse index never meets a margin: no scroll region is set while
                // cells are drawn, and the row moved to lies on the screen.
                to > from ? Step{caps.ind, count} : Step{caps.ri, count}});
  return best;
}

Move Renderer::Terminal::move(std::optional<int> from_row, std::optional<int> from_column, int row,
                              int column) const {
  Move best;
  if (from_row == row && from_column == column) return best;
  best.steps[0] = address(row, column);
  if (!from_row || *from_row < 1 || *from_row > kScreenRows) return best;
  const Move along_row = horizontal(from_column, column);
  Move option = vertical(*from_row, row);
  option.steps[1] = along_row.steps[1];
  option.steps[2] = along_row.steps[2];
  if (option.cost() < best.cost()) best = option;
  return best;
}

int Renderer::Terminal::pen_pieces(const MaybePen& from, Pen to,
                                   std::array<const Piece*, 6>& pieces) const {
  int count = 0;
  Pen base = kDefaultPen;
  const bool turns_off = !from || (*from & kFlagBits & ~to) != 0 ||
                         (foreground_of(*from) != 0 && foreground_of(to) == 0) ||
                         (background_of(*from) != 0 && background_of(to) == 0);
  if (turns_off) {
    pieces[static_cast<std::size_t>(count++)] = &reset;
  } else {
    base = *from;
  }
  if ((to & kBoldBit) != 0 && (base & kBoldBit) == 0) {
    pieces[static_cast<std::size_t>(count++)] = &bold;
  }
  if ((to & kReverseBit) != 0 && (base & kReverseBit) == 0) {
    pieces[static_cast<std::size_t>(count++)] = &reverse;
  }
  if (foreground_of(to) != 0 && foreground_of(to) != foreground_of(base)) {
    pieces[static_cast<std::size_t>(count++)] =
        &foreground[static_cast<std::size_t>(foreground_of(to) - 1)];
  }
  if (background_of(to) != 0 && background_of(to) != background_of(base)) {
    pieces[static_cast<std::size_t>(count++)] =
        &background[static_cast<std::size_t>(background_of(to) - 1)];
  }
  if ((to & kBlinkBit) != 0 && (base & kBlinkBit) == 0) {
    pieces[static_cast<std::size_t>(count++)] = &blink;
  }
  return count;
}

int Renderer::Terminal::pen_change_cost(const MaybePen& from, Pen to) const {
  if (from == to) return 0;
  std::array<const Piece*, 6> pieces{};
  const int count = pen_pieces(from, to, pieces);
  int cost = 0;
  bool joined = false;  // the previous piece was an SGR that the next one can join
  for (int i = 0; i < count; ++i) {
    const Piece& piece = *pieces[static_cast<std::size_t>(i)];
    cost += piece.cost();
    if (piece.sgr && joined) {
      // "m ESC [" becomes ";"; an empty list becomes "0" once joined.
      cost -= 2;
      if (piece.parameters().empty()) ++cost;
      if (pieces[static_cast<std::size_t>(i - 1)]->parameters().empty() &&
          (i < 2 || !pieces[static_cast<std::size_t>(i - 2)]->sgr)) {
        ++cost;
      }
    }
    joined = piece.sgr;
  }
  return cost;
}

void Renderer::Terminal::append_pen_change(std::string& out, const MaybePen& from, Pen to) const {
  if (from == to) return;
  std::array<const Piece*, 6> pieces{};
  const int count = pen_pieces(from, to, pieces);
  for (int i = 0; i < count;) {
    const Piece& piece = *pieces[static_cast<std::size_t>(i)];
    int end = i + 1;
    while (piece.sgr && end < count && pieces[static_cast<std::size_t>(end)]->sgr) ++end;
    if (end == i + 1) {
      out += piece.bytes;
    } else {
      out += "\x1b[";  // SGR: select graphic rendition, the pieces' parameters in one
      for (int j = i; j < end; ++j) {
        const std::string_view parameters = pieces[static_cast<std::size_t>(j)]->parameters();
        if (j > i) out += ';';
        out += parameters.empty() ? std::string_view("0") : parameters;
      }
      out += 'm';
    }
    i = end;
  }
}

namespace {

// A row's cells, counting from 1 (index 0 unused).
using RowCells = std::array<Cell, kScreenColumns + 1>;

// A row's cells where they are, counting from 1.
struct RowView {
  const Cell* first;
  const Cell& operator[](int column) const { return first[column - 1]; }
};
RowView view(const RowCells& cells) { return RowView{&cells[1]}; }
RowView view(const Screen& screen, int row) { return RowView{&screen.cell(row, 1)}; }

// A list of at most N elements, kept in place: the search's lists are short and many.
template <typename T, std::size_t N>
class SmallList {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void push_back(const T& value) {
    if (size_ < N) items_[size_++] = value;
  }
  T& back() { return items_[size_ - 1]; }
  const T& front() const { return items_[0]; }
  const T& operator[](std::size_t index) const { return items_[index]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

// Where the cursor and the pen stand when a row is begun.
struct RowStart {
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  MaybePen pen;
};

// Part of a row moved sideways by the terminal: from `column` on, `count` cells deleted (DCH,
// the rest moves left) or `count` blanks inserted (ICH, the rest moves right).
struct Shift {
  bool insert = false;
  int column = 0;
  int count = 0;

  // The row after the shift; the cells moved in are blank in `fill`.
  RowCells applied(RowView cells, std::uint8_t fill) const {
    RowCells result;
    const Cell blank{' ', fill};
    const Cell* from = cells.first;
    Cell* to = &result[1];
    const int kept = column - 1;  // the cells before the shift stay
    const int moved = std::max(kScreenColumns - kept - count, 0);
    const int blanks = kScreenColumns - kept - moved;
    std::copy_n(from, kept, to);
    if (insert) {
      std::fill_n(to + kept, blanks, blank);
      std::copy_n(from + kept, moved, to + kept + blanks);
    } else {
      if (moved > 0) std::copy_n(from + kept + count, moved, to + kept);
      std::fill_n(to + kept + moved, blanks, blank);
    }
    return result;
  }
};

// Where the cursor and the pen stand before or after a row is drawn.
struct RowState {
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  MaybePen pen;
  friend bool operator==(const RowState&, const RowState&) = default;
};

// One row drawn from one state: what the row showed, what was sent (in RowCache::bytes) and
// what it left.
// The cells are kept as their bytes, copied in whole.
using RowBytes = std::array<unsigned char, kScreenColumns * sizeof(Cell)>;
struct RowDrawn {
  RowBytes before;
  RowState before_state;
  std::size_t bytes_at = 0;
  std::size_t bytes_size = 0;
  RowBytes after;
  RowState after_state;
  bool touched = false;
};

class RowPlan;
// A row's search for one thing the row shows, shared by every state the row is begun from.
struct KnownPlan {
  RowBytes shown;
  std::unique_ptr<RowPlan> plan;
};

// The rows drawn in one render, by row, and the bytes of them all one after another; and the
// rows searched, by row.
struct RowCache {
  RowCache();
  ~RowCache();
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;
  std::array<std::vector<RowDrawn>, kScreenRows + 1> rows;
  std::string bytes;
  std::array<std::vector<KnownPlan>, kScreenRows + 1> plans;
};

// The bytes of one frame and what the terminal shows after them.
constexpr std::size_t kFrameBytes = 1024;
class Frame {
 public:
  Frame(const Terminal& terminal, const TerminalState& shown, TerminalSize size, Plan plan,
        RowCache& cache)
      : terminal_(terminal),
        shown_(shown),
        size_(size),
        rows_(std::min(size.rows, kScreenRows)),
        plan_(plan),
        cache_(&cache) {
    // Most frames fit; a longer one grows as any string does.
    out_.reserve(kFrameBytes);
  }

  // The frame begun again for another plan, in the memory of the one tried before: a render
  // tries a few, and each key finds this memory cold.
  void restart(const TerminalState& shown, Plan plan) {
    shown_ = shown;
    plan_ = plan;
    out_.clear();
    touches_ = 0;
    rows_ended_ = 0;
    touched_row_ = 0;
    touched_other_row_ = false;
    rows_written_ = 0;
    row_ends_ = {};
    row_end_cursors_ = {};
  }

  const Terminal& terminal() const { return terminal_; }
  RowCache& cache() const { return *cache_; }
  int touches() const { return touches_; }
  // Sends a row as drawn before from the same state.
  void replay(int row, const RowDrawn& drawn) {
    out_.append(cache_->bytes, drawn.bytes_at, drawn.bytes_size);
    std::memcpy(&shown_.cells.cell(row, 1), drawn.after.data(), drawn.after.size());
    mark_written(row, row);
    shown_.cursor_row = drawn.after_state.cursor_row;
    shown_.cursor_column = drawn.after_state.cursor_column;
    shown_.pen = drawn.after_state.pen;
    if (drawn.touched) touch(row);
  }
  Plan plan() const { return plan_; }
  const std::string& bytes() const { return out_; }
  int cost() const { return static_cast<int>(out_.size()); }
  const TerminalState& shown() const { return shown_; }
  // Makes `state` (what the frame began from) what the terminal shows after it: only the rows
  // the frame wrote are copied, as a frame mostly changes a few.
  void commit(TerminalState& state) const {
    for (int row = 1; row <= kScreenRows; ++row) {
      if ((rows_written_ & (1u << row)) != 0) {
        std::memcpy(&state.cells.cell(row, 1), &shown_.cells.cell(row, 1),
                    kScreenColumns * sizeof(Cell));
      }
    }
    state.pen = shown_.pen;
    state.cursor_row = shown_.cursor_row;
    state.cursor_column = shown_.cursor_column;
    state.cursor_visible = shown_.cursor_visible;
  }
  bool drew_away_from(int row) const { return touched_other_row_ || touched_row_ != row; }
  bool drew_anything() const { return touched_row_ != 0 || touched_other_row_; }
  // The bytes written up to the end of `row` (0 for none).
  int bytes_to_row(int row) const {
    return row == 0 ? 0 : static_cast<int>(row_ends_[static_cast<std::size_t>(row)]);
  }
  // The rows drawn so far: 1 to this.
  int rows_ended() const { return rows_ended_; }
  void end_row(int row) {
    rows_ended_ = row;
    row_ends_[static_cast<std::size_t>(row)] = out_.size();
    row_end_cursors_[static_cast<std::size_t>(row)] = {shown_.cursor_row, shown_.cursor_column};
  }
  // Where the cursor stood after `row` was drawn.
  std::pair<std::optional<int>, std::optional<int>> cursor_after(int row) const {
    return row_end_cursors_[static_cast<std::size_t>(row)];
  }

  void move_to(int row, int column) {
    const Move move = terminal_.move(shown_.cursor_row, shown_.cursor_column, row, column);
    for (const Step& step : move.steps) append(out_, step);
    shown_.cursor_row = row;
    shown_.cursor_column = column;
  }

  // As move_to, but re-sends the cells on the way when that is shorter (they are as wanted and
  // the pen writes them as they look).
  void advance_to(const Screen& wanted, int row, int column) {
    const std::optional<int> from = shown_.cursor_column;
    if (shown_.cursor_row == row && from && *from < column && shown_.pen &&
        column - *from <
            terminal_.move_cost(shown_.cursor_row, shown_.cursor_column, row, column)) {
      bool same_look = true;
      for (int at = *from; at < column && same_look; ++at) {
        const Cell& cell = wanted.cell(row, at);
        same_look = terminal_.looks_same(shown_.cells.cell(row, at), cell) &&
                    (is_blank(cell)
                         ? blank_look(*shown_.pen) == blank_look(terminal_.text_pen[cell.attribute])
                         : *shown_.pen == terminal_.text_pen[cell.attribute]);
      }
      if (same_look) {
        for (int at = *from; at < column; ++at) out_ += glyph(wanted.cell(row, at).character);
        shown_.cursor_column = column;
        return;
      }
    }
    move_to(row, column);
  }

  void set_pen(Pen pen) {
    terminal_.append_pen_change(out_, shown_.pen, pen);
    shown_.pen = pen;
  }

  // Writes cell `column` of the cursor's row from `wanted`; a blank keeps the pen when the pen
  // gives it the same look.
  void write(const Cell& wanted, int column) {
    const Pen pen = terminal_.text_pen[wanted.attribute];
    if (!is_blank(wanted) || !shown_.pen || blank_look(*shown_.pen) != blank_look(pen)) {
      set_pen(pen);
    }
    out_ += glyph(wanted.character);
    shown_.cells.cell(current_row(), column) =
        is_blank(wanted) ? Cell{' ', terminal_.blank_attribute(*shown_.pen)}
                         : Cell{glyph(wanted.character), wanted.attribute};
    touch(current_row());
    if (column < size_.columns) {
      shown_.cursor_column = column + 1;
    } else {
      // Autowrap off, the cursor stays in the last column; with it on, a wrap waits or came.
      shown_.cursor_column.reset();
      if (terminal_.wraps) shown_.cursor_row.reset();
    }
  }

  // Writes cells first..last of the cursor's row, the cursor standing on `first`: as write()
  // for each, the pen set only where it must change.
  void write_run(const Screen& wanted, int row, int first, int last) {
    const Cell* cells = &wanted.cell(row, 1);
    Cell* shown_cells = &shown_.cells.cell(row, 1);
    for (int column = first; column <= last; ++column) {
      const Cell& cell = cells[column - 1];
      const Pen pen = terminal_.text_pen[cell.attribute];
      if (shown_.pen != pen &&
          (!is_blank(cell) || !shown_.pen || blank_look(*shown_.pen) != blank_look(pen))) {
        set_pen(pen);
      }
      const char character = terminal_.glyphs[static_cast<unsigned char>(cell.character)];
      out_ += character;
      shown_cells[column - 1] = is_blank(cell) ? Cell{' ', terminal_.blank_attribute(*shown_.pen)}
                                               : Cell{character, cell.attribute};
    }
    touch(row);
    if (last < size_.columns) {
      shown_.cursor_column = last + 1;
    } else {
      shown_.cursor_column.reset();
      if (terminal_.wraps) shown_.cursor_row.reset();
    }
  }

  RowView row_cells(int row) const { return view(shown_.cells, row); }

  // DCH / ICH at the cursor, which stays.
  void shift(int row, const Shift& shift) {
    append(out_, terminal_.slide(shift.insert, shift.count));
    const RowCells cells = shift.applied(row_cells(row), terminal_.fill_attribute(pen()));
    std::copy_n(&cells[1], kScreenColumns, &shown_.cells.cell(row, 1));
    touch(row);
  }

  // ECH: erase `count` cells from the cursor, which stays.
  void erase_chars(int count) {
    append(out_, terminal_.erase_chars(count));
    blank(current_row(), current_column(), current_column() + count - 1);
  }

  // EL: erase to the end of the line.
  void erase_line() {
    out_ += terminal_.caps.el;
    blank(current_row(), current_column(), kScreenColumns);
  }

  // ED: erase this row from the cursor and every row below it.
  void erase_below() {
    out_ += terminal_.caps.ed;
    blank_to_end(current_row(), current_column());
  }

  // The whole display erased; the cursor stays, or goes home with `clear`.
  void erase_display() {
    if (!terminal_.caps.erase_display.empty()) {
      out_ += terminal_.caps.erase_display;
    } else {
      out_ += terminal_.caps.clear;
      shown_.cursor_row = 1;
      shown_.cursor_column = 1;
    }
    blank_to_end(1, 1);
  }

  // Rows 1-24 move up by `count` as the model's do; row 25 stays.
  void scroll_up(int count) {
    const TerminalCapabilities& caps = terminal_.caps;
    const bool region = size_.rows > kScrollRows;
    if (region) {
      out_ += TerminalCapabilities::at(caps.csr, kScrollRows);  // rows 1-24
      // Where the cursor goes is the terminal's own affair.
      shown_.cursor_row.reset();
      shown_.cursor_column.reset();
    }
    // Scrolling is done from the region's last row.
    if (shown_.cursor_row != kScrollRows) {
      const Step address = terminal_.address(kScrollRows, 1);
      const Move down =
          shown_.cursor_row ? terminal_.vertical(*shown_.cursor_row, kScrollRows) : Move{{address}};
      const Step row_address{TerminalCapabilities::at(caps.vpa, kScrollRows), 1};
      Move best = down.cost() <= address.cost() ? down : Move{{address}};
      if (row_address.cost() < best.cost()) {
        best = Move{{row_address}};
        shown_.cursor_column.reset();
      } else if (best.steps[0].bytes == address.bytes && best.steps[0].repeat == 1 &&
                 address.cost() < down.cost()) {
        shown_.cursor_column = 1;
      }
      for (const Step& step : best.steps) append(out_, step);
      shown_.cursor_row = kScrollRows;
    }
    append(out_, terminal_.scroll(count));
    if (region) {
      out_ += TerminalCapabilities::at(caps.csr, size_.rows);  // the whole screen again
      shown_.cursor_row.reset();
      shown_.cursor_column.reset();
    }
    const std::uint8_t fill = terminal_.fill_attribute(pen());
    for (int row = 1; row <= kScrollRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        shown_.cells.cell(row, column) =
            row + count <= kScrollRows ? shown_.cells.cell(row + count, column) : Cell{' ', fill};
      }
    }
    mark_written(1, kScrollRows);
    touched_other_row_ = true;
  }

  void show_cursor(bool visible) {
    if (!terminal_.hides_cursor || shown_.cursor_visible == visible) return;
    out_ += visible ? terminal_.caps.cursor_show : terminal_.caps.civis;
    shown_.cursor_visible = visible;
  }

  // Hides the cursor before everything written so far.
  void hide_cursor_first() {
    if (!terminal_.hides_cursor) return;
    out_.insert(0, terminal_.caps.civis);
    shown_.cursor_visible = false;
  }

 private:
  // Cells are written and erased only after a move and with a pen set.
  int current_row() const { return shown_.cursor_row.value(); }
  int current_column() const { return shown_.cursor_column.value(); }
  Pen pen() const { return shown_.pen.value(); }

  void blank(int row, int first, int last) {
    const int end = std::min(last, kScreenColumns);
    if (end >= first) {
      fill_cells(&shown_.cells.cell(row, first), end - first + 1,
                 Cell{' ', terminal_.fill_attribute(pen())});
    }
    touch(row);
  }
  // From (row, column) to the end of the rows the terminal shows, which follow each other.
  void blank_to_end(int row, int column) {
    fill_cells(&shown_.cells.cell(row, column),
               static_cast<int>(&shown_.cells.cell(rows_, kScreenColumns) + 1 -
                                &shown_.cells.cell(row, column)),
               Cell{' ', terminal_.fill_attribute(pen())});
    mark_written(row, rows_);
    touch(row);
    if (row < rows_) touch(row + 1);
  }

  void mark_written(int first, int last) {
    for (int row = first; row <= last; ++row) rows_written_ |= 1u << row;
  }
  void touch(int row) {
    mark_written(row, row);
    ++touches_;
    if (touched_row_ == 0) touched_row_ = row;
    if (touched_row_ != row) touched_other_row_ = true;
  }

  const Terminal& terminal_;
  TerminalState shown_;
  TerminalSize size_;
  int rows_;
  Plan plan_;
  RowCache* cache_;
  std::string out_;
  int touches_ = 0;
  int rows_ended_ = 0;
  int touched_row_ = 0;
  bool touched_other_row_ = false;
  std::uint32_t rows_written_ = 0;  // bit n: row n
  std::array<std::size_t, kScreenRows + 1> row_ends_{};
  std::array<std::pair<std::optional<int>, std::optional<int>>, kScreenRows + 1> row_end_cursors_{};
};

// The shifts that would bring the most text of `wanted` into place, one of each kind at most;
// `shown_row` has text (a blank row is left out by its caller).
SmallList<Shift, 2> promising_shifts(const Terminal& terminal, RowView shown_row,
                                     const Screen& wanted, int row, TerminalSize size) {
  // Text cells as their looks, so that the search below stays cheap; blanks never match.
  std::array<std::uint32_t, kScreenColumns + 1> was{};
  std::array<std::uint32_t, kScreenColumns + 1> wants{};
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& old_cell = shown_row[column];
    const Cell& new_cell = wanted.cell(row, column);
    was[static_cast<std::size_t>(column)] = is_blank(old_cell) ? 1 : terminal.look(old_cell);
    wants[static_cast<std::size_t>(column)] = is_blank(new_cell) ? 2 : terminal.look(new_cell);
  }
  auto matches = [&](int shown_column, int column) {
    return was[static_cast<std::size_t>(shown_column)] == wants[static_cast<std::size_t>(column)]
               ? 1
               : 0;
  };
  // Text pushed off the right end would show beyond the text area on a wider terminal.
  const bool wider = size.columns != kScreenColumns;
  auto pushes_out_text = [&](int count) {
    for (int column = kScreenColumns - count + 1; column <= kScreenColumns; ++column) {
      const Cell& cell = shown_row[column];
      if (!is_blank(cell) || blank_look(terminal.text_pen[cell.attribute]) != 0) return true;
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
  // A shift gains at most the matches it makes, so counts with fewer are not looked at: the
  // pairs of text cells that look alike, by how far apart they stand. The shown text cells are
  // put in order of their character first (a counting sort), so that each wanted one meets
  // only those with its character.
  auto character_of = [](std::uint32_t look) { return (look >> 16) & 0x7f; };
  // By character: where its columns start in `by_character`.
  std::array<std::uint8_t, 129> first_of{};
  for (int column = 1; column <= kScreenColumns; ++column) {
    const std::uint32_t look = was[static_cast<std::size_t>(column)];
    if (look != 1) ++first_of[character_of(look) + 1];
  }
  for (std::size_t at = 1; at < first_of.size(); ++at) {
    first_of[at] = static_cast<std::uint8_t>(first_of[at] + first_of[at - 1]);
  }
  std::array<std::uint8_t, 128> next_of{};
  std::copy_n(first_of.begin(), next_of.size(), next_of.begin());
  std::array<std::uint8_t, kScreenColumns> by_character{};
  for (int column = 1; column <= kScreenColumns; ++column) {
    const std::uint32_t look = was[static_cast<std::size_t>(column)];
    if (look != 1) by_character[next_of[character_of(look)]++] = static_cast<std::uint8_t>(column);
  }
  std::array<int, 2 * kScreenColumns + 1> apart{};  // by wanted column - shown column + 80
  for (int column = 1; column <= kScreenColumns; ++column) {
    const std::uint32_t look = wants[static_cast<std::size_t>(column)];
    if (look == 2) continue;
    const std::uint32_t character = character_of(look);
    for (int at = first_of[character]; at < first_of[character + 1]; ++at) {
      const int shown_column = by_character[static_cast<std::size_t>(at)];
      if (was[static_cast<std::size_t>(shown_column)] != look) continue;
      const int apart_by = column - shown_column + kScreenColumns;
      ++apart[static_cast<std::size_t>(apart_by)];
    }
  }
  SmallList<Shift, 2> result;
  for (const bool insert : {false, true}) {
    if (terminal.slide(insert, 1).cost() >= kInfinite) continue;
    Shift best;
    int best_gain = kWorthwhile - 1;
    for (int count = 1; count < kScreenColumns; ++count) {
      if (insert && wider && pushes_out_text(count)) break;
      const int apart_by = (insert ? count : -count) + kScreenColumns;
      if (apart[static_cast<std::size_t>(apart_by)] < kWorthwhile) {
        continue;
      }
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
    if (best.count > 0 && terminal.slide(insert, best.count).cost() < kInfinite) {
      result.push_back(best);
    }
  }
  return result;
}

// The cheapest way to bring one row from what the terminal shows to what is wanted: which
// cells to write (re-sending unchanged ones where that beats a cursor move), which runs of
// blanks to erase (ECH) and whether to erase the row's end (EL). A search over (next cell to
// settle, cursor column, pen), each step settling the next changed cell.
class RowPlan {
 public:
  enum class Kind : std::uint8_t { Write, EraseChars, EraseLine };
  // Columns in a byte each: the search's memo holds many steps.
  struct Step {
    Kind kind = Kind::Write;
    std::uint8_t first = 0;  // where the step starts; the cursor goes there first
    std::uint8_t last = 0;   // the last cell written or erased
  };
  static Step step(Kind kind, int first, int last) {
    return Step{kind, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last)};
  }

  // The row's cost counts the pen change back to `text_pen`, which the text after the row
  // most likely needs: erasing with another pen must save that too. With `last_written` 79,
  // column 80 is never written (it would wrap at once on the last row); it is still erased
  // when that gives its look.
  RowPlan(const Terminal& terminal, RowView shown_row, RowStart start, const Screen& wanted,
          int row, TerminalSize size, int last_written = kScreenColumns)
      : terminal_(terminal),
        shown_(start),
        wanted_(wanted),
        row_(row),
        size_(size),
        last_written_(last_written),
        text_pen_(terminal.text_pen[wanted.attribute()]) {
    changed_[0] = false;
    changed_[kScreenColumns + 1] = false;
    bool changes_text_only = true;
    std::optional<Pen> text_pen;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& shown_cell = shown_row[column];
      const Cell& cell = wanted.cell(row, column);
      const bool differs = !terminal.looks_same(shown_cell, cell);
      changed_[static_cast<std::size_t>(column)] = differs;
      any_change_ |= differs;
      shown_blank_ &= is_blank(shown_cell);
      if (differs) {
        const Pen pen = terminal.text_pen[cell.attribute];
        if (is_blank(cell) || (text_pen && *text_pen != pen)) changes_text_only = false;
        text_pen = pen;
      }
    }
    // Column 80 that cannot be erased is written after the search, and column 79 with it.
    if (last_written_ < kScreenColumns && changed(kScreenColumns) && !erasable(kScreenColumns)) {
      changed_[kScreenColumns] = false;
      if (terminal.slide(true, 1).cost() < kInfinite) changed_[kScreenColumns - 1] = false;
    }
    if (shown_blank_ && changes_text_only && text_pen && last_written_ == kScreenColumns &&
        find_segments(*text_pen)) {
      return;
    }
    // Each changed character takes a byte at least, and each run of blanks the fewer of its
    // changed cells and the shortest erase.
    const int erase =
        std::min(terminal.caps.el.empty() ? kInfinite : static_cast<int>(terminal.caps.el.size()),
                 terminal.erase_chars(1).cost());
    int after_run = 0;
    int run_changed = 0;
    least_from_[kScreenColumns + 1] = 0;
    next_change_[kScreenColumns + 1] = kScreenColumns + 1;
    // From the right, so that each column finds what follows it worked out.
    for (int column = kScreenColumns; column >= 1; --column) {
      const auto at = static_cast<std::size_t>(column);
      const Cell& cell = wanted.cell(row, column);
      const Pen pen = terminal.text_pen[cell.attribute];
      pen_[at] = pen;
      blank_look_[at] = static_cast<std::int8_t>(is_blank(cell) ? blank_look(pen) : -1);
      next_change_[at] = changed(column) ? static_cast<std::uint8_t>(column) : next_change_[at + 1];
      const bool run_goes_on =
          blank_look_[at] >= 0 && column < kScreenColumns && blank_look_[at + 1] == blank_look_[at];
      run_end_[at] = run_goes_on ? run_end_[at + 1] : static_cast<std::uint8_t>(column);
      std::uint8_t last = run_goes_on ? run_last_change_[at + 1] : std::uint8_t{0};
      if (last == 0 && changed(column)) last = static_cast<std::uint8_t>(column);
      run_last_change_[at] = last;
      int least = 0;
      if (blank_look_[at] >= 0) {
        run_changed += changed(column) ? 1 : 0;
        least = after_run + std::min(run_changed, erase);
      } else {
        least = least_from_[static_cast<std::size_t>(column) + 1] + (changed(column) ? 1 : 0);
        after_run = least;
        run_changed = 0;
      }
      least_from_[at] = static_cast<std::int16_t>(least);
    }
  }

  bool any_change() const { return any_change_; }

  // The same row begun from another state: only the first step depends on it, so everything
  // else the search has learned still holds.
  void restart(const RowStart& start) {
    shown_ = start;
    root_.reset();
  }

  // The shifts worth trying on this row, worked out once.
  const SmallList<Shift, 2>& shifts(RowView shown_row) {
    // A blank row has nothing to slide.
    if (!shifts_) {
      shifts_ = shown_blank_ ? SmallList<Shift, 2>{}
                             : promising_shifts(terminal_, shown_row, wanted_, row_, size_);
    }
    return *shifts_;
  }

  // The bytes the row takes, with the change back to the text pen.
  int cost() { return segments_.empty() ? solve(1, kOffRow, shown_.pen).cost : segment_plan({}); }

  // Each step settles a changed cell at least.
  using Steps = SmallList<Step, kScreenColumns>;

  // The steps from the cursor and pen of the start.
  Steps steps() {
    Steps result;
    if (!segments_.empty()) {
      segment_plan(&result);
      return result;
    }
    int next = 1;
    int cursor = kOffRow;
    MaybePen pen = shown_.pen;
    for (;;) {
      const Choice choice = solve(next, cursor, pen);
      if (choice.done) break;
      result.push_back(choice.step);
      if (choice.step.kind == Kind::EraseLine) break;
      next = choice.next;
      cursor = choice.cursor;
      pen = choice.pen;
    }
    return result;
  }

 private:
  // The cursor is still where the row started: not on this row, or on it at a known place.
  static constexpr int kOffRow = -1;

  // A row that needs only text in one pen written over blanks that look as wanted (a row after
  // an erase): before each run of text the search has only to choose between a move and
  // re-sending the blanks since the last run, and segment_plan() makes the choices that
  // solve() would. False, and nothing kept, when the blanks between the runs do not keep the
  // pen's look.
  bool find_segments(Pen pen) {
    segment_pen_ = pen;
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (!changed(column)) {
        if (!segments_.empty() && blank_look(pen_of(column)) != blank_look(pen)) {
          // Re-sent, this blank would need another pen; only one after the last run is fine.
          for (int after = column + 1; after <= kScreenColumns; ++after) {
            if (changed(after)) {
              segments_.clear();
              return false;
            }
          }
          return true;
        }
        continue;
      }
      const auto at = static_cast<std::uint8_t>(column);
      if (!segments_.empty() && segments_.back().second == column - 1) {
        segments_.back().second = at;
      } else {
        segments_.push_back({at, at});
      }
    }
    return !segments_.empty();
  }

  // The cost of a row of runs of text, and its steps when `steps` is given.
  int segment_plan(Steps* steps) {
    const int first = segments_.front().first;
    // Into the row: a move to the first run, or re-sending the blanks from the cursor on it.
    int entry = terminal_.move_cost(shown_.cursor_row, shown_.cursor_column, row_, first) +
                terminal_.pen_change_cost(shown_.pen, segment_pen_);
    int entry_start = first;
    if (shown_.cursor_row == row_ && shown_.cursor_column && *shown_.cursor_column < first &&
        first - *shown_.cursor_column <= terminal_.longest_move) {
      int resend = 0;
      MaybePen pen = shown_.pen;
      for (int column = *shown_.cursor_column; column < first; ++column) {
        const Pen cell_pen = pen_of(column);
        if (!pen || blank_look(*pen) != blank_look(cell_pen)) {
          resend += terminal_.pen_change_cost(pen, cell_pen);
          pen = cell_pen;
        }
        resend += 1;
      }
      resend += terminal_.pen_change_cost(pen, segment_pen_);
      if (resend < entry) {
        entry = resend;
        entry_start = *shown_.cursor_column;
      }
    }
    int cost = entry;
    int start = entry_start;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const auto [run_first, run_last] = segments_[i];
      if (i > 0) {
        // Between runs: a move, or the blanks re-sent when that is shorter.
        const int after = segments_[i - 1].second + 1;
        const int gap = run_first - after;
        const int move = terminal_.horizontal_cost.at(static_cast<std::size_t>(after),
                                                      static_cast<std::size_t>(run_first));
        const bool resend = gap <= terminal_.longest_move && gap < move;
        cost += resend ? gap : move;
        start = resend ? after : run_first;
      }
      cost += run_last - run_first + 1;
      if (steps != nullptr) steps->push_back(step(Kind::Write, start, run_last));
    }
    return cost + settle_cost(segment_pen_);
  }

  struct Choice {
    int cost = kInfinite;
    Step step;
    bool done = false;        // nothing left to settle
    std::uint8_t next = 0;    // then: the next cell, the cursor column and the pen
    std::uint8_t cursor = 0;  // on the row once a step is taken
    MaybePen pen;

    void then(int next_cell, int cursor_column, const MaybePen& next_pen) {
      next = static_cast<std::uint8_t>(next_cell);
      cursor = static_cast<std::uint8_t>(cursor_column);
      pen = next_pen;
    }
  };

  // The search's memory: open addressing over (next, cursor, pen); small rows need little.
  class Memo {
   public:
    const Choice* find(std::uint32_t key) const {
      const std::uint32_t* keys = this->keys();
      for (std::size_t at = slot(key);; at = (at + 1) & mask()) {
        if (keys[at] == key) return &choice_at(at);
        if (keys[at] == 0) return nullptr;
      }
    }
    void insert(std::uint32_t key, const Choice& choice) {
      if ((used_ + 1) * 2 > mask() + 1) grow();
      std::uint32_t* keys = this->keys();
      std::size_t at = slot(key);
      while (keys[at] != 0 && keys[at] != key) at = (at + 1) & mask();
      if (keys[at] == 0) ++used_;
      keys[at] = key;
      choice_at(at) = choice;
    }

   private:
    // A row's search meets a few dozen states as a rule: those stay in place.
    static constexpr int kFirstBits = 5;
    static constexpr std::size_t kInPlace = std::size_t{1} << kFirstBits;
    // Fibonacci hashing: the product's top bits, which every bit of the key reaches.
    std::size_t slot(std::uint32_t key) const { return (key * 2654435761u) >> (32 - bits_); }
    std::size_t mask() const { return (std::size_t{1} << bits_) - 1; }
    // Keys are never 0: 0 is a free slot.
    std::uint32_t* keys() { return grown_keys_.empty() ? keys_.data() : grown_keys_.data(); }
    const std::uint32_t* keys() const {
      return grown_keys_.empty() ? keys_.data() : grown_keys_.data();
    }
    Choice& choice_at(std::size_t at) {
      return grown_keys_.empty() ? slots_[at].choice : grown_choices_[at];
    }
    const Choice& choice_at(std::size_t at) const {
      return grown_keys_.empty() ? slots_[at].choice : grown_choices_[at];
    }
    void grow() {
      const std::size_t size = mask() + 1;
      std::vector<std::pair<std::uint32_t, Choice>> kept;
      kept.reserve(used_);
      for (std::size_t at = 0; at < size; ++at) {
        if (keys()[at] != 0) kept.emplace_back(keys()[at], choice_at(at));
      }
      ++bits_;
      grown_keys_.assign(size * 2, 0);
      grown_choices_.assign(size * 2, Choice{});
      used_ = 0;
      for (const auto& [key, choice] : kept) insert(key, choice);
    }
    // A slot's choice is written only with its key, and read only after: a search meets few
    // states and a frame makes many searches, so the other slots are left as they are.
    union Slot {
      Slot() {}
      Choice choice;
    };
    static_assert(std::is_trivially_copyable_v<Choice> && std::is_trivially_destructible_v<Choice>);
    std::array<std::uint32_t, kInPlace> keys_{};
    std::array<Slot, kInPlace> slots_;
    std::vector<std::uint32_t> grown_keys_;  // once more states are met
    std::vector<Choice> grown_choices_;
    int bits_ = kFirstBits;  // the slots are 2^bits_
    std::size_t used_ = 0;
  };

  const Cell& wanted(int column) const { return wanted_.cell(row_, column); }
  int settle_cost(const MaybePen& pen) const { return terminal_.pen_change_cost(pen, text_pen_); }
  bool changed(int column) const { return changed_[static_cast<std::size_t>(column)]; }
  Pen pen_of(int column) const { return terminal_.text_pen[wanted(column).attribute]; }

  int move_cost(int cursor, int column) const {
    if (cursor == kOffRow) {
      return terminal_.move_cost(shown_.cursor_row, shown_.cursor_column, row_, column);
    }
    return terminal_.horizontal_cost.at(static_cast<std::size_t>(cursor),
                                        static_cast<std::size_t>(column));
  }

  // Cell `column` is a blank that an erase can give its look.
  bool erasable(int column) const {
    return is_blank(wanted(column)) && terminal_.erase_pen(std::nullopt, wanted(column));
  }
  // Cells from..to of the wanted row are blanks that look like `look`.
  bool blanks_like(int from, int to, int look) const {
    return blank_look_[static_cast<std::size_t>(from)] == look &&
           run_end_[static_cast<std::size_t>(from)] >= to;
  }

  Choice solve(int next, int cursor, const MaybePen& pen) {
    // The first step, from wherever the row is begun, is kept apart from the rest.
    if (cursor == kOffRow) {
      if (!root_) root_ = search(next, cursor, pen);
      return *root_;
    }
    const auto key =
        static_cast<std::uint32_t>((next << 21) | ((cursor + 2) << 14) | (pen ? *pen + 1 : 0));
    if (const Choice* found = memo_.find(key)) return *found;
    const Choice best = search(next, cursor, pen);
    memo_.insert(key, best);
    return best;
  }

  Choice search(int next, int cursor, const MaybePen& pen) {
    Choice best;
    const int first_changed = next_change_[static_cast<std::size_t>(next)];
    if (first_changed > kScreenColumns) {
      best.cost = settle_cost(pen);
      best.done = true;
      return best;
    }
    const std::optional<int> at_cursor = cursor == kOffRow ? shown_.cursor_column : cursor;
    const bool cursor_on_row = cursor != kOffRow || shown_.cursor_row == row_;
    std::array<int, 2> starts{first_changed, 0};
    if (cursor_on_row && at_cursor && *at_cursor < first_changed) starts[1] = *at_cursor;
    std::array<int, 2> moves{};
    // An erase to the end of the row costs no search: a write or a shorter erase that cannot
    // come down to it cannot be the choice, and is not searched.
    std::array<int, 2> erase_lines{kInfinite, kInfinite};
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] == 0) continue;
      moves[i] = move_cost(cursor, starts[i]);
      erase_lines[i] = erase_line_cost(starts[i], first_changed, moves[i], pen);
    }
    const int erase_line_least = std::min(erase_lines[0], erase_lines[1]);
    const int below = erase_line_least < kInfinite ? erase_line_least + 1 : kInfinite;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] == 0) continue;
      consider_writes(best, starts[i], first_changed, moves[i], pen, below);
      if (erase_lines[i] < best.cost) {
        best.cost = erase_lines[i];
        best.step = step(Kind::EraseLine, starts[i], kScreenColumns);
      }
      consider_erases(best, starts[i], first_changed, moves[i], pen, below);
    }
    return best;
  }

  // Writes from `start` on, the cursor standing there after `move`: kept only below `below`.
  void consider_writes(Choice& best, int start, int first_changed, int move, MaybePen pen,
                       int below) {
    int cost = move;
    MaybePen written_pen = pen;
    int unchanged_run = 0;
    below = std::min(below, best.cost);
    // Once even the least that the cells from `column` on take cannot beat the best, nothing
    // further on can.
    for (int column = start;
         column <= last_written_ && cost + least_from_[static_cast<std::size_t>(column)] < below;
         ++column) {
      const auto at = static_cast<std::size_t>(column);
      // Re-sending more unchanged cells than the longest cursor move never pays.
      unchanged_run = changed_[at] ? 0 : unchanged_run + 1;
      if (unchanged_run > terminal_.longest_move) break;
      const Pen cell_pen = pen_[at];
      if (written_pen != cell_pen &&
          (blank_look_[at] < 0 || !written_pen || blank_look(*written_pen) != blank_look_[at])) {
        cost += terminal_.pen_change_cost(written_pen, cell_pen);
        written_pen = cell_pen;
      }
      cost += 1;
      if (column < first_changed || !changed_[at]) continue;
      // Stopping before a changed cell that is text gains nothing: it is written next anyway,
      // from where the cursor already stands.
      if (column < last_written_ && changed_[at + 1] && blank_look_[at + 1] < 0) continue;
      // After the terminal's last column the cursor's place is unknown, but the row is done.
      const int total = cost + solve(column + 1, column + 1, written_pen).cost;
      if (total < below) {
        best.cost = total;
        best.step = step(Kind::Write, start, column);
        best.then(column + 1, column + 1, written_pen);
      }
      // Writing on from here is one of the ways the state just solved has: it cannot do better.
      break;
    }
  }

  // The pen an erase from `start` takes, when the first changed cell is a blank and every cell
  // from `start` to it is a blank that the erase gives its look; none otherwise.
  MaybePen erasing_pen(int start, int first_changed, const MaybePen& pen) const {
    const Cell& cell = wanted(first_changed);
    if (!is_blank(cell) || !blanks_like(start, first_changed, blank_look(pen_of(first_changed)))) {
      return std::nullopt;
    }
    return terminal_.erase_pen(pen, cell);
  }

  // EL from `start`, the cursor standing there after `move`: what it takes with the pen change
  // back.
  int erase_line_cost(int start, int first_changed, int move, const MaybePen& pen) const {
    if (terminal_.caps.el.empty() ||
        run_end_[static_cast<std::size_t>(first_changed)] != kScreenColumns) {
      return kInfinite;
    }
    const MaybePen erasing = erasing_pen(start, first_changed, pen);
    // EL reaches the terminal's last column: beyond the text area only black may be erased.
    if (!erasing || (blank_look(pen_of(first_changed)) != 0 && size_.columns != kScreenColumns)) {
      return kInfinite;
    }
    return move + terminal_.pen_change_cost(pen, *erasing) +
           static_cast<int>(terminal_.caps.el.size()) + settle_cost(*erasing);
  }

  // ECH from `start` on, as consider_writes(); the EL is the caller's.
  void consider_erases(Choice& best, int start, int first_changed, int move, MaybePen pen,
                       int below) {
    const MaybePen erasing = erasing_pen(start, first_changed, pen);
    if (!erasing) return;
    const int cost = move + terminal_.pen_change_cost(pen, *erasing);
    const int last = run_last_change_[static_cast<std::size_t>(first_changed)];
    const int erase = terminal_.erase_chars(last - start + 1).cost();
    below = std::min(below, best.cost);
    if (erase >= kInfinite ||
        cost + erase + least_from_[static_cast<std::size_t>(last) + 1] >= below) {
      return;
    }
    const int total = cost + erase + solve(last + 1, start, erasing).cost;
    if (total < below) {
      best.cost = total;
      best.step = step(Kind::EraseChars, start, last);
      best.then(last + 1, start, erasing);
    }
  }

  const Terminal& terminal_;
  RowStart shown_;
  const Screen& wanted_;
  int row_;
  TerminalSize size_;
  int last_written_;
  Pen text_pen_;
  // Runs of text, for a row that has only those: an unchanged cell at least between two.
  SmallList<std::pair<std::uint8_t, std::uint8_t>, kScreenColumns / 2> segments_;
  Pen segment_pen_ = kDefaultPen;
  bool any_change_ = false;
  bool shown_blank_ = true;
  // Filled in by the constructor, all but the first only for the full search.
  std::array<bool, kScreenColumns + 2> changed_;
  // Small types: a frame makes many of these, and they are read cold.
  // The least the cells from a column take.
  std::array<std::int16_t, kScreenColumns + 2> least_from_;
  std::array<std::int8_t, kScreenColumns + 2> blank_look_;  // of each wanted blank; -1 for text
  std::array<std::uint8_t, kScreenColumns + 2> run_end_;    // where the blanks that look alike end
  // The last changed cell from a column to where its blanks end; 0 for none.
  std::array<std::uint8_t, kScreenColumns + 2> run_last_change_;
  std::array<std::uint8_t, kScreenColumns + 2> next_change_;  // the first changed cell from one
  std::array<Pen, kScreenColumns + 2> pen_;                   // of each wanted cell
  Memo memo_;
  std::optional<Choice> root_;
  std::optional<SmallList<Shift, 2>> shifts_;
};

RowCache::RowCache() = default;
RowCache::~RowCache() = default;

// The search of `row` showing `shown_row`, begun from `start`: made once in a render for what
// the row shows (`last_written` depends on the row and the window alone).
RowPlan& plan_for(RowCache& cache, const Terminal& terminal, RowView shown_row, RowStart start,
                  const Screen& wanted, int row, TerminalSize size, int last_written) {
  std::vector<KnownPlan>& known = cache.plans[static_cast<std::size_t>(row)];
  for (KnownPlan& plan : known) {
    if (std::memcmp(plan.shown.data(), shown_row.first, plan.shown.size()) == 0) {
      plan.plan->restart(start);
      return *plan.plan;
    }
  }
  KnownPlan& added = known.emplace_back();
  std::memcpy(added.shown.data(), shown_row.first, added.shown.size());
  added.plan =
      std::make_unique<RowPlan>(terminal, shown_row, start, wanted, row, size, last_written);
  return *added.plan;
}

// How far `shown_row` is from the wanted row.
struct RowSettle {
  // The least that bringing it to the wanted row takes, moves and pens left out: a byte for
  // each character that looks different, and for each run of blanks the fewer of its cells
  // that look different and the shortest erase.
  int least = 0;
  int first_change = 0;  // the first cell that looks different; 0 for none
  int kept = 0;          // the characters before it
  int text = 0;          // the characters of the wanted row
};

RowSettle settle_row(const Terminal& terminal, RowView shown_row, const Screen& wanted, int row) {
  const int erase =
      std::min(terminal.caps.el.empty() ? kInfinite : static_cast<int>(terminal.caps.el.size()),
               terminal.erase_chars(1).cost());
  RowSettle settle;
  int run_changed = 0;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& cell = wanted.cell(row, column);
    const bool changed = !terminal.looks_same(shown_row[column], cell);
    if (changed && settle.first_change == 0) settle.first_change = column;
    if (is_blank(cell)) {
      run_changed += changed ? 1 : 0;
      continue;
    }
    ++settle.text;
    if (settle.first_change == 0) ++settle.kept;
    settle.least += std::min(run_changed, erase) + (changed ? 1 : 0);
    run_changed = 0;
  }
  settle.least += std::min(run_changed, erase);
  return settle;
}

// Column 80 of the terminal's last row on a terminal that wraps at once, written without a
// wrap: the character goes in at column 79 and is pushed into column 80 by an insert, then
// column 79 is written (the search leaves both to this). Without an insert the cell stays.
void write_corner(Frame& frame, const Screen& wanted, int row) {
  const Terminal& terminal = frame.terminal();
  const Cell& corner = wanted.cell(row, kScreenColumns);
  const Cell& before = wanted.cell(row, kScreenColumns - 1);
  if (terminal.looks_same(frame.shown().cells.cell(row, kScreenColumns), corner) ||
      terminal.slide(true, 1).cost() >= kInfinite) {
    return;
  }
  frame.move_to(row, kScreenColumns - 1);
  frame.write(corner, kScreenColumns - 1);
  frame.move_to(row, kScreenColumns - 1);
  frame.shift(row, Shift{true, kScreenColumns - 1, 1});
  frame.write(before, kScreenColumns - 1);
}

void search_row(Frame& frame, const Screen& wanted, int row, TerminalSize size) {
  const Terminal& terminal = frame.terminal();
  const TerminalState& shown = frame.shown();
  RowCache& cache = frame.cache();
  const RowStart start{shown.cursor_row, shown.cursor_column, shown.pen};
  const RowView shown_row = frame.row_cells(row);
  const bool corner = terminal.wraps_at_once && row == size.rows && size.columns == kScreenColumns;
  const int last_written = corner ? kScreenColumns - 1 : kScreenColumns;
  RowPlan* plan = &plan_for(cache, terminal, shown_row, start, wanted, row, size, last_written);
  if (!plan->any_change()) return;
  int best_cost = plan->cost();
  std::optional<Shift> best_shift;
  bool searched_shifts = false;
  // A shift costs a move and its sequence, and pays only where it saves more text than that.
  constexpr int kShiftWorthTrying = 12;
  if (best_cost > kShiftWorthTrying) {
    for (const Shift& shift : plan->shifts(shown_row)) {
      const Pen pen = terminal.black_pen(start.pen);
      const RowStart shifted{row, shift.column, pen};
      const RowCells after = shift.applied(shown_row, terminal.fill_attribute(pen));
      int cost = terminal.move_cost(start.cursor_row, start.cursor_column, row, shift.column) +
                 terminal.pen_change_cost(start.pen, pen) +
                 terminal.slide(shift.insert, shift.count).cost();
      // The least the row can still take (a byte for each character still to write, and for
      // each run of blanks to clear the fewer of its cells and the shortest erase): the search
      // is needed only below that.
      if (cost + settle_row(terminal, view(after), wanted, row).least >= best_cost) continue;
      searched_shifts = true;
      cost +=
          plan_for(cache, terminal, view(after), shifted, wanted, row, size, last_written).cost();
      if (cost < best_cost) {
        best_cost = cost;
        best_shift = shift;
      }
    }
  }
  if (best_shift) {
    frame.move_to(row, best_shift->column);
    frame.set_pen(terminal.black_pen(frame.shown().pen));
    frame.shift(row, *best_shift);
  }
  if (searched_shifts) {
    // Begun again from where the cursor and pen now stand; what the row shows may be one of
    // the shifted rows, whose search is shared too.
    const RowStart now{frame.shown().cursor_row, frame.shown().cursor_column, frame.shown().pen};
    plan = &plan_for(cache, terminal, frame.row_cells(row), now, wanted, row, size, last_written);
  }
  for (const RowPlan::Step& step : plan->steps()) {
    frame.move_to(row, step.first);
    switch (step.kind) {
      case RowPlan::Kind::Write:
        frame.write_run(wanted, row, step.first, step.last);
        break;
      case RowPlan::Kind::EraseChars:
        frame.set_pen(*terminal.erase_pen(frame.shown().pen, wanted.cell(row, step.last)));
        frame.erase_chars(step.last - step.first + 1);
        break;
      case RowPlan::Kind::EraseLine:
        frame.set_pen(*terminal.erase_pen(frame.shown().pen, wanted.cell(row, step.first)));
        frame.erase_line();
        break;
    }
  }
  if (corner) write_corner(frame, wanted, row);
}

// Whether a row's cells differ between two screens, as stored.
bool row_differs(const Screen& one, const Screen& other, int row) {
  static_assert(sizeof(Cell) == 2, "cells compare as bytes");
  return std::memcmp(&one.cell(row, 1), &other.cell(row, 1), kScreenColumns * sizeof(Cell)) != 0;
}

// Draws one row, from what it shows, where the cursor stands and the pen; the plans of a frame
// meet the same row in the same state often, and search it once.
void draw_row(Frame& frame, const Screen& wanted, int row, TerminalSize size) {
  const TerminalState& shown = frame.shown();
  if (!row_differs(wanted, shown.cells, row)) return;
  const RowState state{shown.cursor_row, shown.cursor_column, shown.pen};
  const Cell* cells = &shown.cells.cell(row, 1);
  RowCache& cache = frame.cache();
  std::vector<RowDrawn>& known = cache.rows[static_cast<std::size_t>(row)];
  for (const RowDrawn& drawn : known) {
    if (drawn.before_state == state &&
        std::memcmp(drawn.before.data(), cells, sizeof drawn.before) == 0) {
      frame.replay(row, drawn);
      return;
    }
  }
  RowDrawn drawn;
  std::memcpy(drawn.before.data(), cells, drawn.before.size());
  drawn.before_state = state;
  const std::size_t bytes_before = frame.bytes().size();
  const int touches_before = frame.touches();
  search_row(frame, wanted, row, size);
  const TerminalState& now = frame.shown();
  drawn.bytes_at = cache.bytes.size();
  drawn.bytes_size = frame.bytes().size() - bytes_before;
  cache.bytes.append(frame.bytes(), bytes_before);
  std::memcpy(drawn.after.data(), &now.cells.cell(row, 1), drawn.after.size());
  drawn.after_state = RowState{now.cursor_row, now.cursor_column, now.pen};
  drawn.touched = frame.touches() != touches_before;
  known.push_back(drawn);
}

// Where a frame erases everything below (ED) before it draws the rows from there.
struct EraseFrom {
  int row = kNoRow;
  int column = 1;
};

// The least that the rows from each row down can still take in one plan, by row (the index
// after the last row holds 0).
using RowsLeast = std::array<int, kScreenRows + 2>;

// Draws the rows and places the cursor; gives up, false, after the first row from which the
// frame can no longer cost less than `give_up_at` (the rows below taking `least` at least).
bool finish(Frame& frame, const Screen& wanted, TerminalSize size, const TerminalState& before,
            EraseFrom erase_from, const RowsLeast& least, int give_up_at) {
  const Terminal& terminal = frame.terminal();
  const int rows = std::min(size.rows, kScreenRows);
  for (int row = 1; row <= rows; ++row) {
    if (row == erase_from.row) {
      frame.move_to(row, erase_from.column);
      frame.set_pen(terminal.black_pen(frame.shown().pen));
      frame.erase_below();
    }
    draw_row(frame, wanted, row, size);
    frame.end_row(row);
    if (frame.cost() + least[static_cast<std::size_t>(row) + 1] >= give_up_at) return false;
  }
  const int cursor_row = std::min(wanted.cursor_row(), rows);
  if (before.cursor_visible.value_or(true) && frame.drew_anything() &&
      (!before.cursor_visible || before.cursor_row != cursor_row ||
       frame.drew_away_from(cursor_row))) {
    frame.hide_cursor_first();
  }
  frame.advance_to(wanted, cursor_row, wanted.cursor_column());
  frame.show_cursor(wanted.cursor_visible());
  return true;
}

// A cheap summary of a row of 80 cells as they look, for finding rows moved by a scroll.
// The cells as they are stored: the renderer keeps blanks in the attribute of their look, and the
// program writes its blanks in the current attribute, so rows that look alike mostly compare
// alike; this only picks the scroll that is tried.
std::uint64_t row_hash(const Screen& cells, int row) {
  static_assert(kScreenColumns * sizeof(Cell) % sizeof(std::uint64_t) == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&cells.cell(row, 1));
  // A polynomial in the row's words: a multiply and an add a word, each word moving every bit
  // above it.
  std::uint64_t hash = 0;
  for (std::size_t at = 0; at < kScreenColumns * sizeof(Cell); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    hash = (hash + word) * 0x9e3779b97f4a7c15ull;
  }
  return hash ^ (hash >> 32);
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

// In the terminal's own colours, on a display erased whole, centred in the part of the window
// that the text area would take.
std::string draw_notice(const Terminal& terminal, TerminalState& shown, TerminalSize size) {
  const TerminalCapabilities& caps = terminal.caps;
  std::string out;
  if (terminal.hides_cursor && shown.cursor_visible.value_or(true)) out += caps.civis;
  out += caps.pen_reset;
  if (!caps.erase_display.empty()) {
    out += caps.erase_display;
  } else if (!caps.clear.empty()) {
    out += caps.clear;
  } else {
    out += terminal.address(1, 1).bytes;
    out += caps.ed;
  }
  // A line that reached the last column would wrap where autowrap stays on.
  const int columns = std::clamp(size.columns, 1, kScreenColumns);
  const int width = std::max(terminal.wraps && columns == size.columns ? columns - 1 : columns, 1);
  const int height = std::clamp(size.rows, 1, kScreenRows);
  const std::vector<std::string> lines = wrap_notice(width);
  const int count = std::min(static_cast<int>(lines.size()), height);
  const int first_row = (height - count) / 2 + 1;
  for (int i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    out += terminal.address(first_row + i, (columns - static_cast<int>(line.size())) / 2 + 1).bytes;
    out += line;
  }
  const int cursor_row = std::min(first_row + count, height);
  out += terminal.address(cursor_row, 1).bytes;
  shown = TerminalState{};
  shown.content = TerminalState::Content::Notice;
  shown.cursor_visible = terminal.hides_cursor ? std::optional(false) : std::nullopt;
  shown.cursor_row = cursor_row;
  shown.cursor_column = 1;
  return out;
}

// What the plans after the diff need to know of a frame drawn before them. Of a frame given
// up, the bytes up to a row not drawn are the least they could have been, and the cursor
// after it unknown.
struct Drawn {
  int cost = 0;
  bool whole = true;                            // not given up
  std::array<int, kScreenRows + 1> row_ends{};  // bytes up to the end of each row
  // Where the cursor stood after each row.
  std::array<std::pair<std::optional<int>, std::optional<int>>, kScreenRows + 1> cursors{};
};

// The frames tried for one render, and the cheapest so far.
class Attempts {
 public:
  Attempts(const Terminal& terminal, const TerminalState& shown, const Screen& wanted,
           TerminalSize size)
      : terminal_(terminal), shown_(shown), wanted_(wanted), size_(size) {}

  // Whether a plan that costs at least `lower_bound` could still win.
  bool worth_trying(int lower_bound) const { return !best() || lower_bound < best()->cost(); }

  // Draws the frame one way: `start` runs before the rows are drawn; from `erase_from` down
  // the rows are erased (ED) before they are drawn. Given up once it cannot beat the best,
  // the rows still to draw taking `least` at least.
  template <typename Start>
  Drawn attempt(Plan plan, Start start, EraseFrom erase_from = {},
                const RowsLeast& least = RowsLeast{}) {
    // Drawn in the slot the best is not in; the two swap when it is better.
    std::unique_ptr<Frame>& slot = frames_[1 - best_];
    if (slot) {
      slot->restart(shown_, plan);
    } else {
      slot = std::make_unique<Frame>(terminal_, shown_, size_, plan, cache_);
    }
    Frame& frame = *slot;
    start(frame);
    Drawn drawn;
    drawn.whole = finish(frame, wanted_, size_, shown_, erase_from, least,
                         best() ? best()->cost() : kInfinite);
    drawn.cost = frame.cost();
    const int rows = std::min(size_.rows, kScreenRows);
    const auto last = static_cast<std::size_t>(frame.rows_ended());
    for (int row = 1; row <= rows; ++row) {
      const auto at = static_cast<std::size_t>(row);
      if (at <= last) {
        drawn.row_ends[at] = frame.bytes_to_row(row);
        drawn.cursors[at] = frame.cursor_after(row);
      } else {
        drawn.row_ends[at] = frame.cost() + least[last + 1] - least[at + 1];
      }
    }
    if (drawn.whole && (!best() || frame.cost() < best()->cost())) best_ = 1 - best_;
    return drawn;
  }

  const std::unique_ptr<Frame>& best() const { return frames_[best_]; }

 private:
  const Terminal& terminal_;
  const TerminalState& shown_;
  const Screen& wanted_;
  TerminalSize size_;
  // On the heap: a Frame holds a whole screen, which an empty optional would still clear.
  std::array<std::unique_ptr<Frame>, 2> frames_;
  std::size_t best_ = 0;
  RowCache cache_;
};

// Lower bounds of the bytes of the plans, rows and pens left out: after an erase every
// character of the rows erased is written, a byte each; a row the diff brings to the model
// takes at least a byte for each character that looks different and, for each run of
// blanks, the fewer of its cells that look different and the shortest erase, or a slide.
struct Bounds {
  Bounds(const Terminal& terminal, const TerminalState& shown, const Screen& wanted, int rows) {
    const int slide = std::min(terminal.slide(false, 1).cost(), terminal.slide(true, 1).cost());
    for (int row = rows; row >= 1; --row) {
      const auto at = static_cast<std::size_t>(row);
      int text = 0;
      int kept = 0;  // characters before the row's first change
      int changed = 0;
      int settle = 0;
      if (!row_differs(shown.cells, wanted, row)) {
        for (int column = 1; column <= kScreenColumns; ++column) {
          text += is_blank(wanted.cell(row, column)) ? 0 : 1;
        }
      } else {
        const RowSettle row_settle = settle_row(terminal, view(shown.cells, row), wanted, row);
        settle = row_settle.least;
        changed = std::min(settle, slide);
        text = row_settle.text;
        kept = row_settle.kept;
        first_change[at] = row_settle.first_change;
      }
      // Erasing a row that looks as wanted starts at its first column.
      if (first_change[at] == 0) {
        first_change[at] = 1;
        kept = 0;
      }
      text_below[at] = text_below[at + 1] + text;
      kept_text[at] = kept;
      diff_below[at] = diff_below[at + 1] + changed;
      unshifted_below[at] = unshifted_below[at + 1] + settle;
    }
  }

  // The least from each row down when the rows from `row` down are erased from `column`
  // (the row's first change when 0) and drawn, the rows above brought as in the diff.
  RowsLeast erased_from(int row, int column = 0) const {
    RowsLeast least = text_below;
    const auto at = static_cast<std::size_t>(row);
    if (column == 0) least[at] -= kept_text[at];
    for (std::size_t above = 1; above < at; ++above) {
      least[above] = diff_below[above] - diff_below[at] + least[at];
    }
    return least;
  }

  RowsLeast text_below{};                        // characters from a row down
  RowsLeast diff_below{};                        // the least the diff takes from a row down
  RowsLeast unshifted_below{};                   // the same were no row slid sideways
  std::array<int, kScreenRows + 2> kept_text{};  // characters before a row's first change
  // Where each row first looks different, 1 for none: erasing from there keeps the rest.
  std::array<int, kScreenRows + 1> first_change{};
};

// The least that each plan other than the diff costs: its erase or its scroll.
struct OtherPlans {
  OtherPlans(const Terminal& terminal, TerminalSize size) {
    const TerminalCapabilities& caps = terminal.caps;
    const bool region = size.rows > kScrollRows;
    can_scroll = (caps.indn.empty() ? !caps.ind.empty() : true) &&
                 (!region || (size.rows <= TerminalCapabilities::kRegionRows &&
                              !TerminalCapabilities::at(caps.csr, kScrollRows).empty() &&
                              !TerminalCapabilities::at(caps.csr, size.rows).empty()));
    least_scroll =
        terminal.scroll(1).cost() +
        (region ? static_cast<int>(TerminalCapabilities::at(caps.csr, kScrollRows).size() +
                                   TerminalCapabilities::at(caps.csr, size.rows).size())
                : 0);
    least_erase_display = std::min(
        caps.erase_display.empty() ? kInfinite : static_cast<int>(caps.erase_display.size()),
        caps.clear.empty() ? kInfinite : static_cast<int>(caps.clear.size()));
    least = std::min({caps.ed.empty() ? kInfinite : static_cast<int>(caps.ed.size()),
                      least_erase_display, can_scroll ? least_scroll : kInfinite});
  }

  bool can_scroll = false;
  int least_scroll = kInfinite;
  int least_erase_display = kInfinite;
  int least = kInfinite;  // of them all
};

// Characters typed at the cursor, the commonest frame, without the search: the one changed
// row's changed cells are text in the pen that stands, from the cursor to where the cursor then
// stands. Each takes a byte at least, so writing them is the cheapest diff there is, and as it
// costs less than any erase or scroll it is the frame the search would give; none when the
// change is anything else.
std::optional<std::string> typed_echo(const Terminal& terminal, TerminalState& shown,
                                      const Screen& wanted, TerminalSize size,
                                      const OtherPlans& others) {
  const int rows = std::min(size.rows, kScreenRows);
  if (!shown.cursor_row || !shown.cursor_column || !shown.pen ||
      std::min(wanted.cursor_row(), rows) != *shown.cursor_row) {
    return std::nullopt;
  }
  const int row = *shown.cursor_row;
  const int first = *shown.cursor_column;
  const int last = wanted.cursor_column() - 1;
  const int count = last - first + 1;
  // Column 80 of the last row is left to the search (it is never written on a terminal that
  // wraps at once), and so is a column where the cursor would not stay on the row.
  const bool corner = terminal.wraps_at_once && row == size.rows && size.columns == kScreenColumns;
  if (count < 1 || count >= others.least ||
      last >= (corner ? kScreenColumns - 1 : kScreenColumns) || last >= size.columns) {
    return std::nullopt;
  }
  // Hiding or showing the cursor would cost more bytes.
  if (terminal.hides_cursor &&
      (!shown.cursor_visible || *shown.cursor_visible != wanted.cursor_visible())) {
    return std::nullopt;
  }
  if (terminal.text_pen[wanted.attribute()] != *shown.pen) return std::nullopt;
  for (int other = 1; other <= kScreenRows; ++other) {
    if (other != row && row_differs(shown.cells, wanted, other)) return std::nullopt;
  }
  Cell* cells = &shown.cells.cell(row, 1);
  const Cell* wanted_cells = &wanted.cell(row, 1);
  const std::size_t after = static_cast<std::size_t>(last);
  if (std::memcmp(cells, wanted_cells, static_cast<std::size_t>(first - 1) * sizeof(Cell)) != 0 ||
      std::memcmp(cells + after, wanted_cells + after, (kScreenColumns - after) * sizeof(Cell)) !=
          0) {
    return std::nullopt;
  }
  std::string out;
  for (int column = first; column <= last; ++column) {
    const Cell& cell = wanted_cells[column - 1];
    if (is_blank(cell) || terminal.looks_same(cells[column - 1], cell) ||
        terminal.text_pen[cell.attribute] != *shown.pen) {
      return std::nullopt;
    }
    out += terminal.glyphs[static_cast<unsigned char>(cell.character)];
  }
  for (int column = first; column <= last; ++column) {
    cells[column - 1] =
        Cell{out[static_cast<std::size_t>(column - first)], wanted_cells[column - 1].attribute};
  }
  shown.cursor_column = last + 1;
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

Renderer::Renderer(TerminalCapabilities capabilities)
    : terminal_(std::make_shared<const Terminal>(std::move(capabilities))) {}

const TerminalCapabilities& Renderer::capabilities() const { return terminal_->caps; }

std::string_view Renderer::render(TerminalState& shown, const Screen& wanted,
                                  TerminalSize size) const {
  shown.bytes = render_frame(shown, wanted, size, nullptr);
  return shown.bytes;
}

std::string Renderer::render_frame(TerminalState& shown, const Screen& wanted, TerminalSize size,
                                   Plan* plan) const {
  const Terminal& terminal = *terminal_;
  const TerminalCapabilities& caps = terminal.caps;
  Plan unused = Plan::Nothing;
  Plan& chosen = plan != nullptr ? *plan : unused;
  if (size.rows < kMinimumRows || size.columns < kMinimumColumns) {
    if (shown.content == TerminalState::Content::Notice) {
      chosen = Plan::Nothing;
      return "";
    }
    chosen = Plan::Notice;
    return draw_notice(terminal, shown, size);
  }

  const int rows = std::min(size.rows, kScreenRows);
  const bool can_erase_display = !caps.erase_display.empty() || !caps.clear.empty();
  const bool can_erase_below = !caps.ed.empty();
  auto erase_display = [&terminal](Frame& frame) {
    frame.set_pen(terminal.black_pen(frame.shown().pen));
    frame.erase_display();
  };
  auto nothing_first = [](Frame&) {};
  Attempts attempts(terminal, shown, wanted, size);

  if (shown.content != TerminalState::Content::Cells) {
    // The first frame, or after a resize: erase everything once.
    if (can_erase_display) attempts.attempt(Plan::EraseDisplay, erase_display);
    if (can_erase_below) attempts.attempt(Plan::EraseBelow, nothing_first, EraseFrom{1});
    if (!attempts.best()) {
      // Nothing erases: every cell is written.
      TerminalState unknown = shown;
      unknown.cells = Screen{};
      for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
          unknown.cells.cell(row, column) = kUnknownCell;
        }
      }
      Attempts writes(terminal, unknown, wanted, size);
      writes.attempt(Plan::Diff, nothing_first);
      shown = writes.best()->shown();
      shown.content = TerminalState::Content::Cells;
      chosen = Plan::Diff;
      return writes.best()->bytes();
    }
  } else {
    const OtherPlans others(terminal, size);
    if (std::optional<std::string> echo = typed_echo(terminal, shown, wanted, size, others)) {
      chosen = Plan::Diff;
      return *echo;
    }
    // Where much changes, an erase may well win: drawn first, it lets the diff be given up
    // early. Elsewhere the bounds are worked out only when the diff is not small.
    std::optional<Bounds> bounds;
    int rows_changed = 0;
    for (int row = 1; row <= rows && rows_changed < 2; ++row) {
      rows_changed += row_differs(shown.cells, wanted, row) ? 1 : 0;
    }
    if (rows_changed >= 2) bounds.emplace(terminal, shown, wanted, rows);
    const int ed = static_cast<int>(caps.ed.size());
    std::optional<Drawn> fresh;  // erased from the first change down
    const auto erase_from_top = [&] {
      fresh = attempts.attempt(Plan::EraseBelow, nothing_first,
                               EraseFrom{1, bounds->first_change[1]}, bounds->erased_from(1));
    };
    if (can_erase_below && bounds && ed + bounds->erased_from(1)[1] < bounds->unshifted_below[1]) {
      erase_from_top();
    }
    const Drawn diff =
        attempts.attempt(Plan::Diff, nothing_first, {}, bounds ? bounds->diff_below : RowsLeast{});
    if (diff.whole && diff.cost == 0) {
      chosen = Plan::Nothing;
      return "";
    }
    // Every other plan costs its erase or scroll at least: a small diff is the frame.
    if (!attempts.worth_trying(others.least)) {
      chosen = attempts.best()->plan();
      const Frame& best = *attempts.best();
      best.commit(shown);
      shown.content = TerminalState::Content::Cells;
      return best.bytes();
    }
    if (!bounds) bounds.emplace(terminal, shown, wanted, rows);
    const Bounds& least = *bounds;
    const auto diff_to_row = [&diff](int row) {
      return diff.row_ends[static_cast<std::size_t>(row)];
    };
    const auto erase_below_bound = [&](int row) {
      return diff_to_row(row - 1) + ed + least.erased_from(row)[static_cast<std::size_t>(row)];
    };
    int erase_below_least = kInfinite;
    for (int row = 1; row <= rows; ++row) {
      erase_below_least = std::min(erase_below_least, erase_below_bound(row));
    }
    const int erase_display_least = others.least_erase_display + least.text_below[1];
    if (can_erase_below && (fresh || attempts.worth_trying(erase_below_least))) {
      if (!fresh) erase_from_top();
      if (can_erase_display && attempts.worth_trying(erase_display_least)) {
        attempts.attempt(Plan::EraseDisplay, erase_display, {}, least.text_below);
      }
      // Erasing from a lower row: the rows above as in the diff, the rest as in a fresh
      // drawing. An estimate ranks the rows; only the few best are drawn.
      std::vector<std::pair<int, int>> estimates;
      for (int row = 2; row <= rows; ++row) {
        const auto [cursor_row, cursor_column] = diff.cursors[static_cast<std::size_t>(row) - 1];
        const int erase = terminal.move_cost(cursor_row, cursor_column, row,
                                             least.first_change[static_cast<std::size_t>(row)]) +
                          ed;
        estimates.emplace_back(diff_to_row(row - 1) + erase +
                                   fresh->row_ends[static_cast<std::size_t>(rows)] -
                                   fresh->row_ends[static_cast<std::size_t>(row) - 1],
                               row);
      }
      const std::size_t tried = std::min<std::size_t>(estimates.size(), 3);
      std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(tried),
                        estimates.end());
      for (std::size_t i = 0; i < tried; ++i) {
        if (attempts.worth_trying(erase_below_bound(estimates[i].second))) {
          const int row = estimates[i].second;
          attempts.attempt(Plan::EraseBelow, nothing_first,
                           EraseFrom{row, least.first_change[static_cast<std::size_t>(row)]},
                           least.erased_from(row));
        }
      }
    } else if (can_erase_display && attempts.worth_trying(erase_display_least)) {
      attempts.attempt(Plan::EraseDisplay, erase_display, {}, least.text_below);
    }
    // Or erase first from the cursor's row, which a carriage return reaches.
    if (can_erase_below && shown.cursor_row && *shown.cursor_row <= rows) {
      const int from = *shown.cursor_row;
      const RowsLeast after = least.erased_from(from, 1);
      if (attempts.worth_trying(ed + after[1])) {
        attempts.attempt(
            Plan::EraseFromCursorRow,
            [&](Frame& frame) {
              frame.set_pen(terminal.black_pen(frame.shown().pen));
              frame.move_to(from, 1);
              frame.erase_below();
            },
            {}, after);
      }
    }
    // The terminal's own scroll of rows 1-24, where it has one that keeps row 25.
    if (others.can_scroll && attempts.worth_trying(others.least_scroll)) {
      std::array<std::uint64_t, kScrollRows + 1> shown_rows{};
      std::array<std::uint64_t, kScrollRows + 1> wanted_rows{};
      std::array<bool, kScrollRows + 1> wanted_blank{};
      static const std::uint64_t blank_row = [] {
        const Screen blank;
        return row_hash(blank, 1);
      }();
      for (int row = 1; row <= kScrollRows; ++row) {
        shown_rows[static_cast<std::size_t>(row)] = row_hash(shown.cells, row);
        wanted_rows[static_cast<std::size_t>(row)] = row_hash(wanted, row);
        wanted_blank[static_cast<std::size_t>(row)] =
            wanted_rows[static_cast<std::size_t>(row)] == blank_row;
      }
      // The count that brings the most rows with text into place.
      int best_count = 0;
      int best_reused = 0;
      for (int count = 1; count < kScrollRows; ++count) {
        int reused = 0;
        for (int row = 1; row + count <= kScrollRows; ++row) {
          const int from = row + count;
          reused += shown_rows[static_cast<std::size_t>(from)] ==
                        wanted_rows[static_cast<std::size_t>(row)] &&
                    !wanted_blank[static_cast<std::size_t>(row)];
        }
        if (reused > best_reused) {
          best_reused = reused;
          best_count = count;
        }
      }
      if (best_count > 0) {
        int still_changed = 0;
        for (int row = 1; row <= rows; ++row) {
          const int from = row + best_count;
          if (from <= kScrollRows && shown_rows[static_cast<std::size_t>(from)] ==
                                         wanted_rows[static_cast<std::size_t>(row)]) {
            continue;
          }
          for (int column = 1; column <= kScreenColumns; ++column) {
            const Cell& cell = wanted.cell(row, column);
            if (is_blank(cell)) continue;
            const Cell shown_cell = row == kScreenRows ? shown.cells.cell(row, column)
                                    : row + best_count <= kScrollRows
                                        ? shown.cells.cell(row + best_count, column)
                                        : Cell{' ', kNormalAttribute};
            still_changed += !terminal.looks_same(shown_cell, cell);
          }
        }
        if (attempts.worth_trying(terminal.scroll(best_count).cost() + others.least_scroll -
                                  terminal.scroll(1).cost() + still_changed)) {
          attempts.attempt(Plan::Scroll, [&](Frame& frame) {
            frame.set_pen(terminal.black_pen(frame.shown().pen));
            frame.scroll_up(best_count);
          });
        }
      }
    }
  }

  const Frame& best = *attempts.best();
  chosen = best.plan();
  best.commit(shown);
  shown.content = TerminalState::Content::Cells;
  return best.bytes();
}

}  // namespace cvrisk
