#include "platform/renderer.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace cvrisk {
namespace {

// Shown, word-wrapped and centred, on a window too small for the text area.
constexpr std::string_view kSmallWindowNotice =
    "Please make the window at least 80 columns by 24 rows";

// The PC numbers colours blue=1, green=2, red=4; ANSI numbers them red=1, green=2, blue=4.
int ansi_colour(int pc_colour) {
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// Only codes 32-126 reach the model; anything else must not upset the terminal's decoder.
char glyph(char character) {
  const auto code = static_cast<unsigned char>(character);
  return code >= 32 && code <= 126 ? character : '?';
}

void append_number(std::string& out, int value) { out += std::to_string(value); }

// CUP: cursor position, both counting from 1.
void move_cursor(std::string& out, TerminalState& shown, int row, int column) {
  if (shown.cursor_row == row && shown.cursor_column == column) return;
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
  shown.cursor_row = row;
  shown.cursor_column = column;
}

// DECTCEM: ?25h shows the cursor, ?25l hides it.
void show_cursor(std::string& out, TerminalState& shown, bool visible) {
  const int wanted = visible ? 1 : 0;
  if (shown.cursor_visible == wanted) return;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  shown.cursor_visible = wanted;
}

// SGR 0 and ED 2: erase the whole display in the terminal's own colours.
void erase_display(std::string& out, TerminalState& shown) {
  out += "\x1b[0m\x1b[2J";
  shown.pen = -1;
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

void draw_notice(std::string& out, TerminalState& shown, TerminalSize size) {
  show_cursor(out, shown, false);
  erase_display(out, shown);
  const int width = std::max(size.columns, 1);
  const int height = std::max(size.rows, 1);
  const std::vector<std::string> lines = wrap_notice(width);
  const int count = std::min(static_cast<int>(lines.size()), height);
  const int first_row = (height - count) / 2 + 1;
  for (int i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    move_cursor(out, shown, first_row + i, (width - static_cast<int>(line.size())) / 2 + 1);
    out += line;
    shown.cursor_row = 0;  // the terminal's cursor sits after the text, or at the margin
  }
  move_cursor(out, shown, std::min(first_row + count, height), 1);
  shown.content = TerminalState::Content::kNotice;
  shown.erase_first = false;
}

}  // namespace

void request_redraw(TerminalState& shown) {
  shown.content = TerminalState::Content::kUnknown;
  shown.erase_first = true;
}

std::string sgr_for_attribute(std::uint8_t attribute) {
  const int foreground = attribute & 0x0f;
  const int background = (attribute >> 4) & 0x07;
  // SGR 0 then 30-37 or 90-97 foreground, 40-47 background, 5 blink.
  std::string out = "\x1b[0;";
  append_number(out, (foreground < 8 ? 30 : 90) + ansi_colour(foreground & 7));
  out += ';';
  append_number(out, 40 + ansi_colour(background));
  if (attribute & 0x80) out += ";5";
  out += 'm';
  return out;
}

std::string render(TerminalState& shown, const Screen& wanted, TerminalSize size) {
  std::string out;
  if (size.rows < kMinimumRows || size.columns < kMinimumColumns) {
    if (shown.content != TerminalState::Content::kNotice || shown.erase_first) {
      draw_notice(out, shown, size);
    }
    return out;
  }

  const int rows = std::min(size.rows, kScreenRows);
  const bool draw_all = shown.content != TerminalState::Content::kCells;
  if (shown.content == TerminalState::Content::kNotice || shown.erase_first) {
    show_cursor(out, shown, false);
    erase_display(out, shown);
  }
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = wanted.cell(row, column);
      Cell& shown_cell = shown.cells.cell(row, column);
      if (!draw_all && shown_cell == cell) continue;
      // A visible cursor jumping about while cells are written would flicker.
      show_cursor(out, shown, false);
      move_cursor(out, shown, row, column);
      if (shown.pen != cell.attribute) {
        out += sgr_for_attribute(cell.attribute);
        shown.pen = cell.attribute;
      }
      out += glyph(cell.character);
      shown_cell = cell;
      // With autowrap off the cursor stays on the last column of the terminal.
      shown.cursor_column = column < size.columns ? column + 1 : 0;
      if (shown.cursor_column == 0) shown.cursor_row = 0;
    }
  }
  shown.content = TerminalState::Content::kCells;
  shown.erase_first = false;

  move_cursor(out, shown, std::min(wanted.cursor_row(), rows), wanted.cursor_column());
  show_cursor(out, shown, wanted.cursor_visible());
  return out;
}

}  // namespace cvrisk
