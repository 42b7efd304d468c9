#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/screen.h"

namespace cvrisk {

struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The smallest window that shows the text area: row 25 may be missing, nothing else.
inline constexpr int kMinimumRows = kScrollRows;
inline constexpr int kMinimumColumns = kScreenColumns;

// What the terminal shows, as far as the renderer knows. A default one knows nothing, so the
// next frame erases the whole display and draws every cell.
struct TerminalState {
  enum class Content { Unknown, Notice, Cells };
  Content content = Content::Unknown;
  // The cells as last drawn; meaningful for the rows of the text area when content is kCells.
  // Everything outside the text area is blank on black.
  Screen cells;
  // The attribute the terminal writes and erases with.
  std::optional<std::uint8_t> pen;
  // Where the terminal's cursor stands, counting from 1. The column alone may be unknown, after
  // a write to the terminal's last column.
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  std::optional<bool> cursor_visible;
};

// Forgets everything the terminal shows (after a resize, or when someone else may have drawn on
// it): the next frame erases the display and draws it all again.
void request_redraw(TerminalState& shown);

// The bytes that bring a terminal of `size` from `shown` to showing `wanted`, and `shown`
// updated to match: the cheapest of a diff of the cells, the terminal's own scroll followed by
// a diff, and an erase of the display or of its lower part followed by drawing. The attribute
// is set only where it changes; a visible cursor is hidden only when the frame writes away from
// its row. The text area stands at the top left; row 25 is left out when the terminal has 24
// rows, and a smaller terminal gets a short notice instead. The frame ends with the cursor at
// the model's cursor, visible or hidden as the model says.
// Assumes autowrap off and output processing off (a line feed keeps the column).
std::string render(TerminalState& shown, const Screen& wanted, TerminalSize size);

// The attribute byte as an SGR sequence, from a reset so nothing of the user's defaults
// shows through.
std::string sgr_for_attribute(std::uint8_t attribute);

}  // namespace cvrisk
