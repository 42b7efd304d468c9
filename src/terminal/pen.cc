/*
 * Works out once, from the terminal's capability strings, how all 256 screen attributes are drawn,
 * then answers questions about erasing and pen changes from those tables. The constructor keeps
 * the strings that can be combined, decides between colours and plain flags, and stores pens that
 * refer only to pieces it kept. change() relies on that when it turns a pen's colour codes back
 * into strings. The erase methods share one flag, which says whether an erase takes the pen's
 * background.
 */
#include "terminal/pen.h"

#include <cstddef>
#include <string_view>

namespace cvrisk {
namespace {

constexpr Pen kBoldBit = 1 << 9;
constexpr Pen kReverseBit = 1 << 10;
constexpr Pen kBlinkBit = 1 << 11;
constexpr Pen kFlagBits = kBoldBit | kReverseBit | kBlinkBit;
constexpr Look kBlackBlank = kBlankLook;

int foreground_of(Pen pen) { return pen & 0x1f; }
int background_of(Pen pen) { return (pen >> 5) & 0x0f; }
Pen make_pen(int foreground, int background, Pen flags) {
  return static_cast<Pen>(foreground | (background << 5) | flags);
}

// The PC numbers colours blue=1, green=2, red=4; ANSI numbers them red=1, green=2, blue=4.
int ansi_colour(int pc_colour) {
  // Swaps bits 0 and 2 and keeps bit 1: PC cyan 3 (blue 1 + green 2) becomes ANSI 6.
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// A string that resets the rendition, besides what it is for: no use as a pen's part.
bool resets(std::string_view bytes) {
  return bytes.find("\x1b[m") != std::string_view::npos ||
         bytes.find("\x1b[0m") != std::string_view::npos ||
         bytes.find("\x1b[0;") != std::string_view::npos;
}

}  // namespace

Pens::Piece Pens::piece_of(std::string bytes) {
  // Must be tested before the move on the next line empties the string.
  const bool sgr = is_sgr(bytes);
  return Piece{std::move(bytes), sgr};
}

Pens::Pens(const TerminalCapabilities& caps) {
  const bool can_reset = !caps.pen_reset.empty();
  reset_ = piece_of(caps.pen_reset);
  // Without a reset string nothing could be turned off again, so every other piece is then left
  // empty as well.
  const auto usable = [can_reset](std::string bytes) {
    return can_reset && !bytes.empty() && !resets(bytes) ? piece_of(std::move(bytes)) : Piece{};
  };
  bold_ = usable(caps.bold);
  reverse_ = usable(caps.rev);
  blink_ = usable(caps.blink);
  const int colours = caps.colors;
  bool colour = can_reset && colours >= 8;
  for (int index = 0; index < TerminalCapabilities::kColours; ++index) {
    const auto at = static_cast<std::size_t>(index);
    if (index < colours) foreground_[at] = usable(caps.setaf.expand(index));
    if (index < 8) {
      if (index < colours) background_[at] = usable(caps.setab.expand(index));
      // Colour is all or nothing: one missing string among the first eight foregrounds or
      // backgrounds turns it off for every attribute.
      colour = colour && !foreground_[at].bytes.empty() && !background_[at].bytes.empty();
    }
  }
  bool bright = colour && colours >= TerminalCapabilities::kColours;
  for (std::size_t index = 8; index < foreground_.size(); ++index) {
    bright = bright && !foreground_[index].bytes.empty();
  }
  erase_in_pen_ = caps.bce && colour;

  for (int attribute = 0; attribute < 256; ++attribute) {
    const auto at = static_cast<std::size_t>(attribute);
    const int foreground_colour = attribute & 0x0f;
    const int background_colour = (attribute >> 4) & 0x07;
    const bool light = (foreground_colour & 8) != 0;
    Pen flags = 0;
    if ((attribute & 0x80) != 0 && !blink_.bytes.empty()) flags |= kBlinkBit;
    int foreground_code = 0;
    int background_code = 0;
    if (colour) {
      // The + 1 keeps 0 free for the terminal's default. Attribute 0x1e has foreground 14 and
      // background 1: with bright colours the codes are 3 + 8 + 1 = 12 and 4 + 1 = 5; without them
      // the foreground is 4 and bold is added.
      foreground_code = ansi_colour(foreground_colour & 7) + (bright && light ? 8 : 0) + 1;
      background_code = ansi_colour(background_colour) + 1;
      if (light && !bright && !bold_.bytes.empty()) flags |= kBoldBit;
    } else {
      if (light && !bold_.bytes.empty()) flags |= kBoldBit;
      if (background_colour != 0 && !reverse_.bytes.empty()) flags |= kReverseBit;
    }
    text_[at] = make_pen(foreground_code, background_code, flags);
    blank_looks_[at] = blank_look(text_[at]);
    // Only codes 32-126 reach the model; anything else must not upset the terminal's decoder.
    glyphs_[at] = attribute >= 32 && attribute <= 126 ? static_cast<char>(attribute) : '?';
  }
}

Look Pens::blank_look(Pen pen) {
  const int background = background_of(pen);
  // Codes 0 (default) and 1 (black) both give 0. Foreground, bold and blink are dropped, since
  // they do not tell blanks apart.
  return kBlankLook | static_cast<Look>(background <= 1 ? 0 : background) |
         ((pen & kReverseBit) != 0 ? 0x10u : 0u);
}

Look Pens::erased_look(Pen pen) const {
  return erase_in_pen_ ? blank_look(static_cast<Pen>(pen & ~kFlagBits)) : kBlackBlank;
}

MaybePen Pens::erase_pen(const MaybePen& pen, Look look) const {
  if (!erase_in_pen_) {
    if (look != kBlackBlank) return std::nullopt;
    return kDefaultPen;
  }
  // The terminal's default background may not be black: an erase names its colour.
  if (pen && background_of(*pen) != 0 && erased_look(*pen) == look) return pen;
  if ((look & 0x10u) != 0) return std::nullopt;  // reverse video is not erased
  const int background = static_cast<int>(look & 0x0fu);
  // Here the look's 0 becomes code 1, so black is set explicitly. The foreground is that of
  // attribute 0x07, with no flags.
  return make_pen(foreground_of(text_[0x07]), background == 0 ? 1 : background, 0);
}

// The dereference always finds a value: the black look passes both tests in erase_pen() that
// return none.
Pen Pens::black_pen(const MaybePen& pen) const { return *erase_pen(pen, kBlackBlank); }

void Pens::change(ByteSink& sink, const MaybePen& from, Pen to) const {
  if (from == to) return;
  std::array<const Piece*, 6> pieces{};
  std::size_t count = 0;
  Pen base = kDefaultPen;
  // No piece turns off a single flag or returns one colour to the default, so these cases, and an
  // unknown pen, need a full reset. The base then stays the default pen, and everything `to` needs
  // is sent again.
  const bool turns_off = !from || (*from & kFlagBits & ~to) != 0 ||
                         (foreground_of(*from) != 0 && foreground_of(to) == 0) ||
                         (background_of(*from) != 0 && background_of(to) == 0);
  if (turns_off) {
    pieces[count++] = &reset_;
  } else {
    base = *from;
  }
  if ((to & kBoldBit) != 0 && (base & kBoldBit) == 0) pieces[count++] = &bold_;
  if ((to & kReverseBit) != 0 && (base & kReverseBit) == 0) pieces[count++] = &reverse_;
  if (foreground_of(to) != 0 && foreground_of(to) != foreground_of(base)) {
    pieces[count++] = &foreground_[static_cast<std::size_t>(foreground_of(to) - 1)];
  }
  if (background_of(to) != 0 && background_of(to) != background_of(base)) {
    pieces[count++] = &background_[static_cast<std::size_t>(background_of(to) - 1)];
  }
  if ((to & kBlinkBit) != 0 && (base & kBlinkBit) == 0) pieces[count++] = &blink_;

  for (std::size_t i = 0; i < count;) {
    const Piece& piece = *pieces[i];
    std::size_t end = i + 1;
    while (piece.sgr && end < count && pieces[end]->sgr) ++end;
    if (end == i + 1) {
      sink.put(piece.bytes);
    } else {
      sink.put("\x1b[");  // SGR: select graphic rendition, the pieces' parameters in one
      for (std::size_t j = i; j < end; ++j) {
        const std::string_view bytes = pieces[j]->bytes;
        // Drops the leading ESC [ and the final m. An empty parameter means 0, so ESC [m, ESC [1m
        // and ESC [33m join as ESC [0;1;33m.
        const std::string_view parameters = bytes.substr(2, bytes.size() - 3);
        if (j > i) sink.put(';');
        sink.put(parameters.empty() ? std::string_view("0") : parameters);
      }
      sink.put('m');
    }
    i = end;
  }
}

}  // namespace cvrisk
