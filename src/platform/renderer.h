#pragma once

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
// next frame draws every cell without erasing anything first.
struct TerminalState {
  enum class Content { kUnknown, kNotice, kCells };
  Content content = Content::kUnknown;
  // Erase the whole display before the next frame draws (after a resize).
  bool erase_first = false;
  // The cells as last drawn; meaningful for the rows drawn when content is kCells.
  Screen cells;
  // The attribute the terminal writes with; -1 when unknown.
  int pen = -1;
  // Where the terminal's cursor stands (counting from 1); 0 when unknown.
  int cursor_row = 0;
  int cursor_column = 0;
  // -1 unknown, 0 hidden, 1 visible.
  int cursor_visible = -1;
};

// Forgets what the terminal shows: the next frame erases the display and draws it all again.
void request_redraw(TerminalState& shown);

// The bytes that bring a terminal of `size` from `shown` to showing `wanted`, and `shown`
// updated to match. Only cells that differ are written and the attribute is set only where it
// changes between written cells. The text area stands at the top left; row 25 is left out
// when the terminal has 24 rows, and a smaller terminal gets a short notice instead. The frame
// ends with the cursor at the model's cursor, visible or hidden as the model says.
// Assumes autowrap is off.
std::string render(TerminalState& shown, const Screen& wanted, TerminalSize size);

// The attribute byte as an SGR sequence, from a reset so nothing of the user's defaults
// shows through.
std::string sgr_for_attribute(std::uint8_t attribute);

}  // namespace cvrisk
