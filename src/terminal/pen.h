#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/screen.h"
#include "terminal/byte_sink.h"
#include "terminal/terminal_capabilities.h"

namespace cvrisk {

// What the terminal writes and erases with: its colours, bold, reverse and blink. Bits 0-4 the
// foreground, bits 5-8 the background (0 the terminal's default, else the ANSI colour + 1), then
// bold, reverse and blink.
using Pen = std::uint16_t;
using MaybePen = std::optional<Pen>;
inline constexpr Pen kDefaultPen = 0;

// A cell's look, equal for cells that look alike: a text cell's glyph and pen, or a blank's
// look (its background, the terminal's default counted as black, and reverse video).
using Look = std::uint32_t;
// Set in every blank's look; a text cell's glyph is below 128.
inline constexpr Look kBlankLook = 0x80000000u;

// How the screen model's attributes show on one terminal. Text keeps its colours on a terminal
// with 8 colours or more (a bright foreground as bold below 16); without colours a bright
// foreground shows as bold, a background other than black as reverse video, and blink as
// blink, where the terminal has them. Erasing fills with the pen's background only where the
// terminal says so (bce); elsewhere every erase is made with the default pen, so that erased
// cells show the terminal's own background, which counts as black.
class Pens {
 public:
  explicit Pens(const TerminalCapabilities& caps);

  Pen text(std::uint8_t attribute) const { return text_[attribute]; }
  char glyph(char character) const { return glyphs_[static_cast<unsigned char>(character)]; }
  Look look(const Cell& cell) const {
    if (cell.character == ' ') return blank_looks_[cell.attribute];
    return static_cast<Look>(static_cast<unsigned char>(glyph(cell.character))) << 16 |
           text_[cell.attribute];
  }
  // The look of a blank written with `pen`.
  static Look blank_look(Pen pen);
  // Whether a blank of `look` comes out of writing a blank with `pen`.
  static bool writes_blank(Pen pen, Look look) { return blank_look(pen) == look; }

  // A pen that erases to blanks of `look`, keeping `pen` where it does; none when no erase gives
  // that look.
  MaybePen erase_pen(const MaybePen& pen, Look look) const;
  // A pen that erases to black, keeping `pen` where it does: nothing else is ever erased outside
  // the text area.
  Pen black_pen(const MaybePen& pen) const;
  // The look of the blanks that erasing with `pen` leaves.
  Look erased_look(Pen pen) const;

  // The bytes that turn `from` (unknown allowed) into `to`, SGR ones joined into one sequence.
  void change(ByteSink& sink, const MaybePen& from, Pen to) const;
  int change_cost(const MaybePen& from, Pen to) const {
    ByteSink counting;
    change(counting, from, to);
    return counting.count();
  }

 private:
  // A capability string as a part of a pen change.
  struct Piece {
    std::string bytes;
    bool sgr = false;
  };
  static Piece piece_of(std::string bytes);

  bool erase_in_pen_ = false;
  std::array<Pen, 256> text_{};          // by attribute
  std::array<Look, 256> blank_looks_{};  // of a blank, by attribute
  std::array<char, 256> glyphs_{};       // by code
  Piece reset_;
  Piece bold_;
  Piece reverse_;
  Piece blink_;
  std::array<Piece, TerminalCapabilities::kColours> foreground_{};
  std::array<Piece, 8> background_{};
};

}  // namespace cvrisk
