/*
 * Turns print, colour and input calls into changes of the screen model and shows that model
 * through the port. Printed items pass through write_item to write_chars and stay in the model
 * until a key wait, show or end_run presents it. read_line stores the typed line, and the field
 * parsers then read from it in sequence until the next line resets their position. A break leaves
 * these calls as UserBreak, the end of input or of the run as RunEnded.
 */
#include "console/text_console.h"

#include <cmath>

#include "numbers/number_field.h"
#include "numbers/number_text.h"
#include "numbers/run_error.h"
#include "numbers/text_field.h"

namespace cvrisk {

namespace {

constexpr int kMaxForeground = 31;
constexpr int kFirstBlinkingForeground = 16;
constexpr int kMaxBackground = 15;
constexpr int kMaxBorder = 15;
constexpr std::uint8_t kForegroundBits = 0x0f;
constexpr std::uint8_t kBackgroundBits = 0x70;
constexpr std::uint8_t kBlinkBit = 0x80;
constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 126;

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

TextConsole::TextConsole(TerminalPort& port) : port_(port) {}

void TextConsole::clear_screen() { screen_.clear(); }

// Each value is checked and applied before the next is looked at. Starting from attribute 0x25,
// foreground 20 with background 16 throws, but leaves 0xa4: blink, the old background 2 and the
// new foreground 4.
void TextConsole::set_colours(int foreground, int background, int border) {
  if (!in_range(foreground, 0, kMaxForeground)) {
    throw RunError(kErrorIllegalCall, Location::SetColoursForeground);
  }
  // Blink is dropped here along with the old foreground, so a foreground below 16 ends blinking.
  std::uint8_t attribute = screen_.attribute() & kBackgroundBits;
  if (foreground >= kFirstBlinkingForeground) {
    attribute |= kBlinkBit;
    foreground -= kFirstBlinkingForeground;
  }
  screen_.set_attribute(attribute | static_cast<std::uint8_t>(foreground));

  if (!in_range(background, 0, kMaxBackground)) {
    throw RunError(kErrorIllegalCall, Location::SetColoursBackground);
  }
  attribute = screen_.attribute() & (kForegroundBits | kBlinkBit);
  screen_.set_attribute(attribute | static_cast<std::uint8_t>((background & 7) << 4));

  if (!in_range(border, 0, kMaxBorder)) {
    throw RunError(kErrorIllegalCall, Location::SetColoursBorder);
  }
  screen_.set_border(border);
}

void TextConsole::place_cursor(int row, int column) {
  // Both values are checked before either is used, so a refused call leaves the cursor's place and
  // visibility as they were.
  if (!in_range(row, 1, kScreenRows) || !in_range(column, 1, kScreenColumns)) {
    throw RunError(kErrorIllegalCall, Location::PlaceCursor);
  }
  screen_.set_cursor(row, column);
  screen_.set_cursor_visible(false);
}

void TextConsole::print_text(std::string_view text) {
  poll_break();
  write_item(text);
}

void TextConsole::print_number(float value) {
  // Comes before the check of the value, so a pending break wins over the overflow error.
  poll_break();
  if (!std::isfinite(value)) throw RunError(kErrorOverflow, Location::ConsolePrintNumber);
  write_item(number_text(value));
}

void TextConsole::write_item(std::string_view text) {
  // An item never starts on one row and ends on the next unless it is longer than a row.
  if (screen_.cursor_column() - 1 + static_cast<int>(text.size()) > kScreenColumns) {
    screen_.new_line();
  }
  write_chars(text);
}

void TextConsole::end_line() { screen_.new_line(); }

void TextConsole::print_line_at(const PlacedText& line) {
  place_cursor(line.row, line.column);
  print_text(line.text);
  end_line();
}

void TextConsole::wait_for_key() {
  wait_for_key_waiting(false);
  // A break pressed during the wait takes effect with the key that follows it.
  poll_break();
  // The key is removed without looking at it. If poll_break threw, it went with the type-ahead
  // instead.
  port_.take_key();
}

void TextConsole::read_line() {
  // Written without the fit test: in column 80 the question mark stays there and the blank opens
  // the next row.
  write_chars("? ");
  screen_.set_cursor_visible(true);
  // Collected locally, so a break or the end of the run leaves the previous typed_line_ and read
  // position in place.
  std::string line;
  // Each pass shows the last key's effect before it waits for the next.
  for (;;) {
    poll_break();
    wait_for_key_waiting(true);
    Key key = port_.take_key();
    if (key.code == kKeyEnter) break;
    if (in_range(key.code, kFirstPrintable, kLastPrintable)) {
      // Beyond the limit a character is dropped from both line and screen. The two must stay in
      // step, since each erase takes one character from both.
      if (line.size() < kMaxLine) {
        line.push_back(static_cast<char>(key.code));
        screen_.write_char(static_cast<char>(key.code));
      }
    } else if (key.code == kKeyBackspace || key == Key{0, kExtendedLeftArrow}) {
      // Without this check the erase would eat into the prompt.
      if (!line.empty()) {
        line.pop_back();
        erase_last();
      }
    } else if (key.code == kKeyEsc) {
      while (!line.empty()) {
        line.pop_back();
        erase_last();
      }
    }
  }
  typed_line_ = std::move(line);
  read_position_ = 0;
  screen_.set_cursor_visible(false);
  end_line();
}

Extended TextConsole::parse_number_field() {
  return ::cvrisk::parse_number_field(typed_line_, read_position_);
}

std::string TextConsole::parse_text_field() {
  return ::cvrisk::parse_text_field(typed_line_, read_position_);
}

void TextConsole::poll_break() {
  // Request and type-ahead are cleared before the throw, so whoever catches it starts with neither
  // a pending break nor old keys.
  if (!port_.break_pending()) return;
  port_.clear_break();
  port_.discard_type_ahead();
  throw UserBreak();
}

void TextConsole::end_run() {
  // Has to come before show, because the port applies it to the present that follows.
  port_.run_ending();
  screen_.set_cursor_visible(true);
  show();
}

void TextConsole::write_chars(std::string_view text) {
  for (char c : text) screen_.write_char(c);
}

// Back, blank, back: the blank's own advance may wrap, exactly as typing it would.
void TextConsole::erase_last() {
  // With the cursor at row 6, column 1 this blanks row 5, column 80: the blank wraps back to row 6
  // and the second step returns to column 80.
  screen_.cursor_back();
  screen_.write_char(' ');
  screen_.cursor_back();
}

void TextConsole::wait_for_key_waiting(bool wake_on_break) {
  for (;;) {
    // Repeated on each turn, so the terminal matches the model before the wait blocks.
    show();
    switch (port_.wait(wake_on_break)) {
      case TerminalPort::Wake::KeyWaiting:
        return;
      case TerminalPort::Wake::Ended:
        throw RunEnded();
      case TerminalPort::Wake::BreakRequested:
        // Throws if the request is still set; otherwise the loop shows the screen and waits again.
        poll_break();
        break;
    }
  }
}

}  // namespace cvrisk
