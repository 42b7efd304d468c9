#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "terminal/terminal_capabilities.h"

namespace cvrisk {

struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The smallest window that shows the text area: row 25 may be missing, nothing else.
inline constexpr int kMinimumRows = kScrollRows;
inline constexpr int kMinimumColumns = kScreenColumns;

// What the terminal writes and erases with: its colours, bold, reverse and blink, in the
// renderer's own code.
using Pen = std::uint16_t;

// What the terminal shows, as far as the renderer knows. A default one knows nothing, so the
// next frame erases the whole display and draws every cell.
struct TerminalState {
  enum class Content { Unknown, Notice, Cells };
  Content content = Content::Unknown;
  // The cells as last drawn, each with an attribute that looks as the cell does; meaningful
  // for the rows of the text area when content is Cells. Everything outside the text area is
  // blank on black.
  Screen cells;
  std::optional<Pen> pen;
  // Where the terminal's cursor stands, counting from 1. The column alone may be unknown, after
  // a write to the terminal's last column.
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  std::optional<bool> cursor_visible;
  // The renderer's working memory, kept from frame to frame so that a frame allocates nothing:
  // the last frame's bytes, valid until the next render with this state.
  std::string bytes;
};

// Forgets everything the terminal shows (after a resize, or when someone else may have drawn on
// it): the next frame erases the display and draws it all again.
void request_redraw(TerminalState& shown);

// The ways a frame can be drawn; the cheapest wins.
enum class Plan {
  Nothing,             // the terminal shows the model already
  Notice,              // the window is too small for the text area: a notice instead
  Diff,                // only the cells that look different are drawn
  Scroll,              // the terminal scrolls rows 1-24 as the model did, then a diff
  EraseDisplay,        // the whole display erased, then everything drawn
  EraseBelow,          // the rows above some row as in a diff, that row and those below
                       // erased and drawn
  EraseFromCursorRow,  // first the rows from the cursor's down erased, then a diff
};

// Turns the screen model into bytes for one terminal, using only what its capabilities
// offer. Holds nothing that changes: what the terminal shows is the caller's TerminalState.
class Renderer {
 public:
  explicit Renderer(TerminalCapabilities capabilities);

  // The bytes that bring a terminal of `size` from `shown` to showing `wanted`, and `shown`
  // updated to match; the plan that was cheapest goes to `plan`. The attribute is set only
  // where it changes; a visible cursor is hidden only when the frame writes away from its row.
  // The text area stands at the top left; row 25 is left out when the terminal has 24 rows,
  // and a smaller terminal gets a short notice instead. The frame ends with the cursor at the
  // model's cursor, visible or hidden as the model says where the terminal can hide it.
  // Assumes output processing off (a line feed keeps the column), and autowrap off where the
  // capabilities can switch it (smam and rmam: the terminal layer does that at the start).
  std::string_view render(TerminalState& shown, const Screen& wanted, TerminalSize size) const;

  const TerminalCapabilities& capabilities() const;

  // The capabilities with the costs and pens worked out from them, shared by copies.
  struct Terminal;

 private:
  std::string render_frame(TerminalState& shown, const Screen& wanted, TerminalSize size,
                           Plan* plan) const;
  std::shared_ptr<const Terminal> terminal_;
};

}  // namespace cvrisk
