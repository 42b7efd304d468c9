// The renderer: from what the terminal shows (TerminalState) and the screen model to the bytes
// that make the terminal show the model, with nothing but what its capabilities offer.
//
// How a frame is chosen (frame_plan.cc): characters typed at the cursor go out as they are.
// Any other frame is the least of a few plans, each weighed by running the code that sends it
// into pending bytes, which count parameter strings from samples and expand them only for the
// winner: a diff of the changed rows; the display erased, or erased from row 1 or from the rows
// that promise least, then drawn; the terminal's own scroll of rows 1-24 where the model
// scrolled, then a diff. Each row is written greedily (row_update.cc); each move is the
// cheapest the entry has (cursor_moves.cc) and each pen change the shortest (pen.cc). The
// winner's bytes go into the frame's buffer, which is kept from frame to frame.

#include "terminal/renderer.h"

#include <algorithm>
#include <string_view>

#include "terminal/frame_plan.h"
#include "terminal/screen_output.h"

namespace cvrisk {
namespace {

// Room for the largest frame of a run, a whole screen of text in several colours, so that the
// frames after the first allocate nothing.
constexpr std::size_t kFrameBytes = 8192;
// A weighed plan's: the first frame and redraws, the largest, go straight out; later frames
// change a screen of text at most, about 2 KB. A larger one grows its buffer once.
constexpr std::size_t kPlanBytes = 2048;

// Shown, word-wrapped and centred, on a window too small for the text area.
constexpr std::string_view kSmallWindowNotice =
    "Please make the window at least 80 columns by 24 rows";

// The notice's line from `start` on: as many whole words as fit in `width`, a longer word cut
// to it; `start` moves to the next line's first word.
std::string_view notice_line(std::size_t& start, int width) {
  const std::string_view text = kSmallWindowNotice;
  const auto room = static_cast<std::size_t>(width);
  const std::size_t begin = start;
  std::size_t end = begin;
  while (end < text.size()) {
    const std::size_t word_begin = end == begin ? begin : end + 1;
    const std::size_t word_end = std::min(text.find(' ', word_begin), text.size());
    if (end == begin) {
      end = std::min(word_end, begin + room);
      start = word_end;
      if (word_end - begin > room) break;
      continue;
    }
    if (word_end - begin > room) break;
    end = word_end;
    start = word_end;
  }
  if (start < text.size()) ++start;  // the blank between the lines
  return text.substr(begin, end - begin);
}

int notice_lines(int width) {
  int count = 0;
  for (std::size_t start = 0; start < kSmallWindowNotice.size(); ++count) notice_line(start, width);
  return count;
}

// In the terminal's own colours, on a display erased whole, centred in the part of the window
// that the text area would take.
void draw_notice(const TerminalSetup& setup, TerminalState& shown, TerminalSize size,
                 std::string& out) {
  const TerminalCapabilities& caps = setup.caps;
  ByteSink sink(out);
  if (setup.hides_cursor && shown.cursor_visible.value_or(true)) sink.put(caps.civis);
  sink.put(caps.pen_reset);
  if (!caps.erase_display.empty()) {
    sink.put(caps.erase_display);
  } else if (!caps.clear.empty()) {
    sink.put(caps.clear);
  } else {
    setup.moves.move(sink, std::nullopt, std::nullopt, 1, 1);
    sink.put(caps.ed);
  }
  // A line that reached the last column would wrap where autowrap stays on.
  const int columns = std::clamp(size.columns, 1, kScreenColumns);
  const int width = std::max(setup.wraps && columns == size.columns ? columns - 1 : columns, 1);
  const int height = std::clamp(size.rows, 1, kScreenRows);
  const int count = std::min(notice_lines(width), height);
  const int first_row = (height - count) / 2 + 1;
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    const std::string_view line = notice_line(start, width);
    setup.moves.move(sink, std::nullopt, std::nullopt, first_row + i,
                     (columns - static_cast<int>(line.size())) / 2 + 1);
    sink.put(line);
  }
  const int cursor_row = std::min(first_row + count, height);
  setup.moves.move(sink, std::nullopt, std::nullopt, cursor_row, 1);
  request_redraw(shown);
  shown.content = TerminalState::Content::Notice;
  shown.cursor_visible = setup.hides_cursor ? std::optional(false) : std::nullopt;
  shown.cursor_row = cursor_row;
  shown.cursor_column = 1;
}

}  // namespace

void request_redraw(TerminalState& shown) {
  shown.content = TerminalState::Content::Unknown;
  shown.looks.known = 0;
  shown.pen.reset();
  shown.cursor_row.reset();
  shown.cursor_column.reset();
  shown.cursor_visible.reset();
}

Renderer::Renderer(TerminalCapabilities capabilities)
    : setup_(std::make_shared<const TerminalSetup>(std::move(capabilities))) {}

const TerminalCapabilities& Renderer::capabilities() const { return setup_->caps; }

std::string_view Renderer::render(TerminalState& shown, const Screen& wanted,
                                  TerminalSize size) const {
  std::string& out = shown.bytes;
  out.clear();
  if (out.capacity() < kFrameBytes) out.reserve(kFrameBytes);
  for (PendingBytes& plan : shown.plans) plan.reserve(kPlanBytes);
  if (size.rows < kMinimumRows || size.columns < kMinimumColumns) {
    if (shown.content != TerminalState::Content::Notice) draw_notice(*setup_, shown, size, out);
    return out;
  }
  draw_frame(*setup_, shown, wanted, size, out);
  return out;
}

}  // namespace cvrisk
