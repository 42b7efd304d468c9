#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace cvrisk {

// The expansions of one string capability with parameters, by the index of a table of
// TerminalCapabilities, in one buffer; an index without one is empty.
class Expansions {
 public:
  bool empty() const { return ends_.empty(); }
  int size() const { return static_cast<int>(ends_.size()); }
  // The string for `index`; empty outside the table.
  std::string_view operator[](int index) const {
    if (index < 0 || index >= size()) return {};
    const std::size_t begin = index == 0 ? 0 : ends_[static_cast<std::size_t>(index) - 1];
    return std::string_view(bytes_).substr(begin, ends_[static_cast<std::size_t>(index)] - begin);
  }
  // Room for `count` strings of `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  // The string for the next index.
  void push_back(std::string_view bytes) {
    bytes_ += bytes;
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  // The whole table in one go, in place of what it held: `write(index, out)` writes the string
  // for each index below `count` at `out`, in order, and returns its end. The strings, and
  // whatever a string's writing leaves after it, take no more than `bytes` bytes in all.
  template <typename Write>
  void fill(int count, std::size_t bytes, Write write) {
    const auto strings = static_cast<std::size_t>(count);
    bytes_.assign(bytes, '\0');
    ends_.resize(strings);
    char* const begin = bytes_.data();
    char* end = begin;
    for (std::size_t index = 0; index < strings; ++index) {
      end = write(static_cast<int>(index), end);
      ends_[index] = static_cast<std::uint32_t>(end - begin);
    }
    bytes_.resize(static_cast<std::size_t>(end - begin));
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

// What one terminal can do, as its terminfo entry says: plain data, read once at the start
// (terminal/terminfo.h) and never changed. Each string is the bytes the terminal is sent, its
// parameters filled in and its padding turned into what the terminfo library would send
// (pad()); an empty string is a capability the entry lacks. The members are named after
// terminfo's own short names.
//
// A string with parameters is kept for every value a frame can use: positions on the text area
// (rows 1-25, columns 1-80), counts up to a row's length (80) along a row and up to the area's
// height (25, 24 for scrolling) down it, colours 0-15, and a scroll region from row 1 down to
// each row up to kRegionRows. Tables are indexed by the value, counting from 1 for rows,
// columns and counts (index 0 is unused).
struct TerminalCapabilities {
  static constexpr int kCount = kScreenColumns;  // the largest count along a row
  static constexpr int kColours = 16;
  static constexpr int kRegionRows = 255;

  // The name of the entry, or "xterm (built in)".
  std::string name;

  bool am = false;    // auto_right_margin: writing the last column moves to the next row
  bool xenl = false;  // eat_newline_glitch: that move waits for the next character
  bool bce = false;   // back_color_erase: erasing fills with the pen's background colour
  int colors = 0;     // max_colors; 0 for none

  // Moves.
  Expansions cup;    // cursor_address: index (row - 1) * 80 + column
  Expansions hpa;    // column_address, by column
  Expansions vpa;    // row_address, by row
  Expansions cuf;    // parm_right_cursor, by count
  Expansions cub;    // parm_left_cursor
  Expansions cuu;    // parm_up_cursor
  Expansions cud;    // parm_down_cursor
  std::string cuf1;  // cursor_right
  std::string cub1;  // cursor_left
  std::string cuu1;  // cursor_up
  std::string cud1;  // cursor_down
  std::string cr;    // carriage_return
  std::string home;  // cursor_home
  std::string ri;    // scroll_reverse: one row up, scrolling at the top
  std::string ind;   // scroll_forward: one row down, scrolling at the bottom

  // Erasing.
  Expansions ech;     // erase_chars, by count
  std::string el;     // clr_eol
  std::string ed;     // clr_eos
  std::string clear;  // clear_screen: the display erased and the cursor home

  // Sliding and scrolling.
  Expansions ich;    // parm_ich, by count
  Expansions dch;    // parm_dch, by count
  std::string ich1;  // insert_character
  std::string dch1;  // delete_character
  Expansions csr;    // change_scroll_region from row 1 to the row of the index
  Expansions indn;   // parm_index, by count

  // The pen.
  std::string sgr0;   // exit_attribute_mode
  Expansions setaf;   // set_a_foreground, by colour from 0
  Expansions setab;   // set_a_background, by colour from 0
  std::string bold;   // enter_bold_mode
  std::string rev;    // enter_reverse_mode
  std::string blink;  // enter_blink_mode

  // The cursor and wrapping.
  std::string civis;  // cursor_invisible
  std::string cnorm;  // cursor_normal
  std::string smam;   // enter_am_mode
  std::string rmam;   // exit_am_mode

  // A table's string for `index`, or an empty one outside it.
  static std::string_view at(const Expansions& table, int index) { return table[index]; }
  std::string_view cursor_address(int row, int column) const {
    if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return {};
    return at(cup, (row - 1) * kScreenColumns + column);
  }

  // The parts of the strings above that a frame sends on their own, worked out from the
  // control functions the strings are made of (derive() fills them in):
  //  - erase_display: the display erased with the cursor left where it is: `clear` without its
  //    move home, when `clear` is a move home and ED 2;
  //  - pen_reset: the default rendition alone: the SGR 0 of `sgr0` without the character set
  //    or font selection that some entries add (nothing in a run changes those);
  //  - cursor_show: `cnorm`, or only the counterpart of `civis` in it when `civis` is one
  //    private mode reset (DECRST 25), so that the cursor keeps the shape the user gave it.
  std::string erase_display;
  std::string pen_reset;
  std::string cursor_show;
  void derive();

  // Whether the terminal layer can switch autowrap off for the run (and on again after it).
  bool autowrap_switchable() const { return !rmam.empty() && !smam.empty(); }
  // Whether the cursor can be hidden for the run and shown again.
  bool cursor_hideable() const { return !civis.empty() && !cursor_show.empty(); }
};

// How the terminfo library's tputs sends the padding of a string ($<n>, with n in
// milliseconds, `*` for a count of affected lines, here 1, and `/` for a delay that is always
// kept): a delay becomes as many pad characters as the line carries in that time, at 9 bits a
// character, when the entry has no XON/XOFF flow control and the line is at least its padding
// speed, or when the delay is mandatory. Without a pad character (npc) tputs would wait
// instead; a frame cannot, so the delay is left out.
struct Padding {
  bool xon = false;  // xon_xoff: the terminal paces the line itself
  int pb = -1;       // padding_baud_rate; -1 when absent
  bool npc = false;  // no_pad_char
  char pad = '\0';   // pad_char
  int baud = 0;      // the line's output speed
};
std::string pad(std::string_view expanded, const Padding& padding);

// Whether `bytes` is one SGR sequence (CSI, digits and semicolons, m) and nothing else; such
// sequences can be joined into one.
bool is_sgr(std::string_view bytes);

}  // namespace cvrisk
