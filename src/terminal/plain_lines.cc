#include "terminal/plain_lines.h"

#include <cstddef>
#include <cstdint>

namespace cvrisk {
namespace {

const std::string kBlankRow(kScreenColumns, ' ');

// What row `row` of `seen` shows after rows 1-24 scrolled `scrolls` times: the rows below it,
// moved up, or the blanks that came in at the bottom. Row 25 never moves.
const std::string& row_after_scrolls(const Screen& seen, int row, std::uint64_t scrolls,
                                     std::string& scratch) {
  if (row > kScrollRows) return scratch = seen.row_text(row);
  const std::uint64_t from = static_cast<std::uint64_t>(row) + scrolls;
  if (from > kScrollRows) return kBlankRow;
  return scratch = seen.row_text(static_cast<int>(from));
}

}  // namespace

std::string plain_lines(const Screen& seen, const Screen& now, bool line_input) {
  const bool cleared = now.clear_count() != seen.clear_count();
  const std::uint64_t scrolls = now.scroll_count() - seen.scroll_count();
  const int input_row = line_input ? now.cursor_row() : 0;
  std::string out;
  bool blank_run = cleared;
  const auto start_line = [&] {
    if (blank_run) out += '\n';
    blank_run = false;
  };
  std::string scratch;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row == input_row) continue;
    const std::string text = now.row_text(row);
    if (!cleared && text == row_after_scrolls(seen, row, scrolls, scratch)) continue;
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
      blank_run = true;
      continue;
    }
    start_line();
    out.append(text, 0, last + 1);
    out += '\n';
  }
  if (line_input) {
    start_line();
    out.append(now.row_text(input_row), 0, static_cast<std::size_t>(now.cursor_column() - 1));
  }
  return out;
}

}  // namespace cvrisk
