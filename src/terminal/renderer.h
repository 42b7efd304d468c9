#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "terminal/byte_sink.h"
#include "terminal/pen.h"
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

// What the terminal shows, as far as the renderer knows. A default one knows nothing, so the
// next frame erases the whole display and draws every cell.
struct TerminalState {
  enum class Content { Unknown, Notice, Cells };
  Content content = Content::Unknown;
  // The model as last drawn; meaningful for the rows of the text area when content is Cells,
  // compared by how cells look. Everything outside the text area is blank on black.
  Screen cells;
  MaybePen pen;
  // Where the terminal's cursor stands, counting from 1. The column alone may be unknown, after
  // a write to the terminal's last column.
  std::optional<int> cursor_row;
  std::optional<int> cursor_column;
  std::optional<bool> cursor_visible;
  // The last frame's bytes, valid until the next render with this state: kept from frame to
  // frame so that a frame allocates nothing.
  std::string bytes;
  // The plans a frame weighs, the best so far and the one being weighed.
  std::array<PendingBytes, 2> plans;
  // How the rows of `cells` look on the terminal, as the terminal set-up numbered `owner` worked
  // them out: the next frame meets as shown what this one wanted.
  struct Looks {
    std::uint64_t owner = 0;
    std::uint32_t known = 0;  // bit n: row n
    std::array<std::array<Look, kScreenColumns>, kScreenRows + 1> rows;
  };
  Looks looks;
};

// Forgets everything the terminal shows (after a resize, or when someone else may have drawn on
// it): the next frame erases the display and draws it all again.
void request_redraw(TerminalState& shown);

struct TerminalSetup;

// Turns the screen model into bytes for one terminal, using only what its capabilities
// offer. Holds nothing that changes: what the terminal shows is the caller's TerminalState.
class Renderer {
 public:
  // The capabilities must place the cursor (cup): read_capabilities refuses an entry without.
  explicit Renderer(TerminalCapabilities capabilities);

  // The bytes that bring a terminal of `size` from `shown` to showing `wanted`, and `shown`
  // updated to match. The attribute is set only where it changes; a visible cursor is hidden
  // only when the frame writes away from its row. The text area stands at the top left; row
  // 25 is left out when the terminal has 24 rows, and a smaller terminal gets a short notice
  // instead. The frame ends with the cursor at the model's cursor, visible or hidden as the
  // model says where the terminal can hide it. Assumes output processing off (a line feed
  // keeps the column), and autowrap off where the capabilities can switch it (smam and rmam:
  // the terminal layer does that at the start).
  std::string_view render(TerminalState& shown, const Screen& wanted, TerminalSize size) const;

  const TerminalCapabilities& capabilities() const;

 private:
  std::shared_ptr<const TerminalSetup> setup_;
};

}  // namespace cvrisk
