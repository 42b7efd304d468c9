#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/printing_console.h"
#include "console/screen.h"
#include "console/terminal_port.h"
#include "numbers/single.h"

namespace cvrisk {

// A text at a fixed place of the screen; rows and columns count from 1.
struct PlacedText {
  int row;
  int column;
  std::string_view text;
};

// Foreground, background and border, as set_colours takes them.
struct Colours {
  int foreground;
  int background;
  int border;
};
// The normal attribute as set_colours takes it, with a black border: what the program sets at
// the start of each stretch of screens, and for the error line.
inline constexpr Colours kNormalColours{kNormalAttribute & 0x0f, kNormalAttribute >> 4, 0};

// The only way the program talks to its user: the 80x25 screen model and the keyboard.
// Rows and columns count from 1. The break request is served (poll_break) only at the start of
// print_text and print_number, in read_line before each look at the keyboard, and in
// wait_for_key once a key has arrived.
class TextConsole : public PrintingConsole {
 public:
  // Longest typed line.
  static constexpr std::size_t kMaxLine = 255;

  explicit TextConsole(TerminalPort& port);

  void clear_screen();
  // foreground 0-31 (16-31 blink), background 0-15 (low 3 bits used), border 0-15;
  // RunError 5 otherwise, after the values before the bad one took effect.
  void set_colours(int foreground, int background, int border);
  void set_colours(const Colours& colours) {
    set_colours(colours.foreground, colours.background, colours.border);
  }
  // Moves the cursor and hides it; RunError 5 outside rows 1-25, columns 1-80.
  void place_cursor(int row, int column);
  // Serves the break request, then writes the item: moved whole to the next row when it does
  // not fit on the rest of this one.
  void print_text(std::string_view text);
  // As print_text with the number's number_text; RunError 6 for a value that is not finite.
  void print_number(float value);
  // Writes an item like print_text but is no check point for the break (the error line).
  void write_item(std::string_view text);
  void end_line();
  // A text at a fixed place: place_cursor, print_text, end_line.
  void print_line_at(const PlacedText& line);
  // Waits for one key and throws it away.
  void wait_for_key();
  // "? " at the cursor, then one edited line up to Enter, with the cursor visible meanwhile.
  void read_line();
  // Field readers on the last typed line; each moves the read position past its field.
  Extended parse_number_field();
  std::string parse_text_field();
  // PrintingConsole: the break check of printing, and the screen shown before it.
  void poll_break() override;
  void show() override { port_.present(screen_); }
  // The last step of every run: the cursor visible again where the last output left it, and
  // the screen shown.
  void end_run();

  const Screen& screen() const { return screen_; }
  const std::string& typed_line() const { return typed_line_; }

 private:
  void write_chars(std::string_view text);
  void erase_last();
  // Waits until a key is waiting; RunEnded when the run must end.
  void wait_for_key_waiting(bool wake_on_break);

  TerminalPort& port_;
  Screen screen_;
  std::string typed_line_;
  std::size_t read_position_ = 0;
};

}  // namespace cvrisk
