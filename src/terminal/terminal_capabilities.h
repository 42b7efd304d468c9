#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvrisk {

// The cost of what the terminal cannot do; sums of a few stay far from overflowing.
inline constexpr int kInfinite = 1 << 20;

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

// An entry may ask for any delay; no string sends more pad characters than this, so that a
// frame stays small whatever the entry says.
inline constexpr std::size_t kMostPadCharacters = 256;

// `expanded` with its delays turned into pad characters, added to `out`.
void append_padded(std::string& out, std::string_view expanded, const Padding& padding);
std::string pad(std::string_view expanded, const Padding& padding);

// A string capability with parameters as the entry has it, expanded by the terminfo library's
// tiparm when it is sent. Parameters are terminfo's: rows and columns count from 0.
class ParameterString {
 public:
  ParameterString() = default;
  // Missing (empty) when `raw` is, when it takes a string parameter (%s, %l: tiparm would read
  // the numbers as pointers), asks for a field wider than two digits, or does not expand.
  ParameterString(std::string_view raw, const Padding& padding);

  bool empty() const { return raw_.empty(); }
  std::string_view raw() const { return raw_; }
  // The bytes for these parameters, padded, added to `out`; nothing when empty.
  void append(std::string& out, int first, int second = 0) const;
  std::string expand(int first, int second = 0) const;
  // The length of the bytes, known from an expansion whose parameters have as many digits:
  // for the usual %d forms that is the length itself, and an unusual form costs a few bytes
  // more at worst.
  int cost(int first, int second = 0) const {
    const std::size_t at = index(bucket(first), second_read_ ? bucket(second) : 0);
    if (costs_[at] == kUnsampled) costs_[at] = sample(at);
    // Values for which tiparm fails cost as much as what the terminal cannot do.
    return costs_[at] == kFailed ? kInfinite : costs_[at];
  }

 private:
  static constexpr std::size_t kBuckets = 5;
  // Where the number of digits may change: at 10 and 100, or at 9 and 99 where %i adds 1.
  static std::size_t bucket(int value) {
    return value < 9 ? 0 : value == 9 ? 1 : value < 99 ? 2 : value == 99 ? 3 : 4;
  }

  static std::size_t index(std::size_t first, std::size_t second) {
    return first * kBuckets + second;
  }

  // A bucket's cost is sampled the first time a frame asks for it: most are never asked for.
  static constexpr std::uint16_t kUnsampled = 0xffff;
  static constexpr std::uint16_t kFailed = 0xfffe;
  std::uint16_t sample(std::size_t at) const;

  std::string raw_;
  Padding padding_;
  bool second_read_ = false;
  mutable std::array<std::uint16_t, kBuckets * kBuckets> costs_{};
};

// What one terminal can do, as its terminfo entry says: plain data, read once at the start
// (terminal/terminfo.h) and never changed but for the cost samples that the strings with
// parameters keep as frames first ask for them (one thread only). A string without parameters is the bytes the
// terminal is sent, its padding turned into what the terminfo library would send; one with
// parameters is expanded when it is sent. An empty one is a capability the entry lacks. The
// members are named after terminfo's own short names.
struct TerminalCapabilities {
  static constexpr int kColours = 16;

  // The name of the entry, or "xterm (built in)".
  std::string name;

  bool am = false;    // auto_right_margin: writing the last column moves to the next row
  bool xenl = false;  // eat_newline_glitch: that move waits for the next character
  bool bce = false;   // back_color_erase: erasing fills with the pen's background colour
  int colors = 0;     // max_colors; 0 for none

  // Moves.
  ParameterString cup;  // cursor_address (row, column)
  ParameterString hpa;  // column_address
  ParameterString vpa;  // row_address
  ParameterString cuf;  // parm_right_cursor, by count
  ParameterString cub;  // parm_left_cursor
  ParameterString cuu;  // parm_up_cursor
  ParameterString cud;  // parm_down_cursor
  std::string cuf1;     // cursor_right
  std::string cub1;     // cursor_left
  std::string cuu1;     // cursor_up
  std::string cud1;     // cursor_down
  std::string cr;       // carriage_return
  std::string home;     // cursor_home
  std::string ri;       // scroll_reverse: one row up, scrolling at the top
  std::string ind;      // scroll_forward: one row down, scrolling at the bottom

  // Erasing.
  ParameterString ech;  // erase_chars, by count
  std::string el;       // clr_eol
  std::string ed;       // clr_eos
  std::string clear;    // clear_screen: the display erased and the cursor home

  // Sliding and scrolling.
  std::string ich1;      // insert_character
  ParameterString ich;   // parm_ich, by count
  std::string dch1;      // delete_character
  ParameterString dch;   // parm_dch, by count
  ParameterString csr;   // change_scroll_region (first row, last row)
  ParameterString indn;  // parm_index, by count

  // The pen.
  std::string sgr0;       // exit_attribute_mode
  ParameterString setaf;  // set_a_foreground, by colour from 0
  ParameterString setab;  // set_a_background, by colour from 0
  std::string bold;       // enter_bold_mode
  std::string rev;        // enter_reverse_mode
  std::string blink;      // enter_blink_mode

  // The cursor and wrapping.
  std::string civis;  // cursor_invisible
  std::string cnorm;  // cursor_normal
  std::string smam;   // enter_am_mode
  std::string rmam;   // exit_am_mode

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

// Whether `bytes` is one SGR sequence (CSI, digits and semicolons, m) and nothing else; such
// sequences can be joined into one.
bool is_sgr(std::string_view bytes);

}  // namespace cvrisk
