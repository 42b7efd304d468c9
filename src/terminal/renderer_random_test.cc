// The renderer's bytes, fed to an independent terminal emulator, must leave every cell, colour
// and the cursor as the model has them, from whatever the terminal showed before.

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

#ifdef CVRISK_SANITIZED
constexpr int kRounds = 40;
#else
constexpr int kRounds = 400;
#endif

// The ANSI palette index of each PC colour: black, blue, green, cyan, red, magenta, brown
// (yellow), light grey; the bright ones follow eight places on.
constexpr std::array<int, 8> kAnsiOfPcColour{0, 4, 2, 6, 1, 5, 3, 7};

int palette_index(int pc_colour) {
  return (pc_colour & 8) + kAnsiOfPcColour[static_cast<std::size_t>(pc_colour & 7)];
}

class Emulator {
 public:
  Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 0);
    screen_ = vterm_obtain_screen(vterm_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
      }
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    feed("\x1b[?7l");  // DECAWM reset, as the terminal layer sends it
  }
  ~Emulator() { vterm_free(vterm_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(const std::string& bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
  }

  // The start of the small-window notice on some row, and no cursor.
  bool shows_notice() const {
    for (int row = 0; row < rows_; ++row) {
      std::string text;
      for (int column = 0; column < columns_; ++column) {
        VTermScreenCell raw{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
        text += raw.chars[0] == 0 ? ' ' : static_cast<char>(raw.chars[0]);
      }
      if (text.find("Please make") != std::string::npos) return !cursor_visible_;
    }
    return false;
  }

  // An empty string when the terminal shows `wanted`, else the first difference.
  std::string difference(const Screen& wanted) const {
    const int rows = std::min(rows_, kScreenRows);
    for (int row = 1; row <= rows_; ++row) {
      for (int column = 1; column <= columns_; ++column) {
        VTermScreenCell raw{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
        const bool blank = raw.chars[0] == 0 || raw.chars[0] == ' ';
        const bool in_area = row <= rows && column <= kScreenColumns;
        const Cell cell = in_area ? wanted.cell(row, column) : Cell{' ', 0x07};
        const int background = palette_index((cell.attribute >> 4) & 0x07);
        std::string where = "row " + std::to_string(row) + " column " + std::to_string(column);
        if (!VTERM_COLOR_IS_INDEXED(&raw.bg) || raw.bg.indexed.idx != background) {
          return where + ": background is not " + std::to_string(background);
        }
        if (cell.character == ' ') {
          if (!blank) return where + ": not blank";
          continue;
        }
        const auto character = static_cast<unsigned char>(cell.character);
        const std::uint32_t shown = character >= 32 && character <= 126 ? character : '?';
        if (raw.chars[0] != shown) return where + ": character differs";
        if (!VTERM_COLOR_IS_INDEXED(&raw.fg) ||
            raw.fg.indexed.idx != palette_index(cell.attribute & 0x0f)) {
          return where + ": foreground differs";
        }
        if ((raw.attrs.blink != 0) != ((cell.attribute & 0x80) != 0)) return where + ": blink";
        if (raw.attrs.bold || raw.attrs.reverse || raw.attrs.underline) {
          return where + ": stray attribute";
        }
      }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
    if (cursor.row + 1 != std::min(wanted.cursor_row(), rows) ||
        cursor.col + 1 != wanted.cursor_column()) {
      return "cursor at " + std::to_string(cursor.row + 1) + "," + std::to_string(cursor.col + 1);
    }
    if (cursor_visible_ != wanted.cursor_visible()) return "cursor visibility";
    return "";
  }

 private:
  int rows_;
  int columns_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
};

class RandomScreens {
 public:
  explicit RandomScreens(unsigned seed) : random_(seed) {}

  int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return number(1, 100) <= percent; }

  std::uint8_t attribute() {
    if (chance(60)) return kNormalAttribute;
    return static_cast<std::uint8_t>(number(0, 255));
  }

  char character() {
    // Control and 8-bit codes are never sent as they stand.
    if (chance(5)) return static_cast<char>(chance(50) ? number(0, 31) : number(127, 255));
    if (chance(30)) return ' ';
    return static_cast<char>(number(33, 126));
  }

  std::string text(int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += character();
    return out;
  }

  void put(Screen& screen, int row, int column, const std::string& text, std::uint8_t attribute) {
    for (char c : text) {
      if (column > kScreenColumns) break;
      screen.cell(row, column++) = Cell{c, attribute};
    }
  }

  void cursor(Screen& screen) {
    screen.set_cursor(number(1, kScreenRows), number(1, kScreenColumns));
    screen.set_cursor_visible(chance(50));
  }

  // Anything at all: texts, colours and blanks of every kind.
  Screen noise() {
    Screen screen;
    screen.set_attribute(attribute());
    screen.clear();
    const int items = number(0, 40);
    for (int i = 0; i < items; ++i) {
      put(screen, number(1, kScreenRows), number(1, kScreenColumns), text(number(1, 40)),
          attribute());
    }
    cursor(screen);
    return screen;
  }

  // Like the program's own screens: a few lines of text on a cleared screen, a line input.
  Screen form() {
    Screen screen;
    screen.clear();
    const int lines = number(1, 9);
    for (int i = 0; i < lines; ++i) {
      std::string line;
      while (std::ssize(line) < number(5, 60)) line += "Enter <" + std::to_string(i) + "> ";
      put(screen, number(1, kScreenRows), number(1, 40), line, kNormalAttribute);
    }
    screen.set_cursor(number(1, kScreenRows), number(1, kScreenColumns - 2));
    if (chance(50)) {
      screen.write_char('?');
      screen.write_char(' ');
      screen.set_cursor_visible(true);
    }
    return screen;
  }

  // A screen that follows `from` as the program's do.
  Screen next(const Screen& from) {
    Screen screen = from;
    switch (number(0, 6)) {
      case 0:  // typing, erasing a character
        for (int i = number(1, 3); i > 0; --i) {
          if (chance(30)) {
            screen.cursor_back();
            screen.write_char(' ');
            screen.cursor_back();
          } else {
            screen.write_char(character());
          }
        }
        break;
      case 1:  // a few cells
        for (int i = number(1, 8); i > 0; --i) {
          put(screen, number(1, kScreenRows), number(1, kScreenColumns), text(number(1, 6)),
              attribute());
        }
        break;
      case 2:  // line ends that scroll rows 1-24
        screen.set_cursor(kScrollRows, 1);
        for (int i = number(1, 24); i > 0; --i) {
          put(screen, screen.cursor_row(), 1, text(number(0, 79)), kNormalAttribute);
          screen.new_line();
        }
        break;
      case 3:  // a cleared screen with new text
        screen = form();
        break;
      case 4:
        screen.clear();
        break;
      case 5:
        screen = noise();
        break;
      default:  // the cursor alone
        break;
    }
    if (chance(30)) cursor(screen);
    return screen;
  }

  // What stood on the terminal before the run: text and colours anywhere, a cursor anywhere.
  std::string stale_output(int rows, int columns) {
    std::string out;
    for (int i = number(0, 30); i > 0; --i) {
      out += "\x1b[" + std::to_string(number(1, rows)) + ";" + std::to_string(number(1, columns)) +
             "H";
      out += "\x1b[" + std::to_string(number(0, 1)) + ";" + std::to_string(number(30, 37)) + ";" +
             std::to_string(number(40, 47)) + "m";
      out += text(number(1, 20));
      for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 && c != '\x1b') c = 'x';
      }
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

struct Session {
  TerminalSize size;
  std::unique_ptr<Emulator> emulator;
  TerminalState shown;
};

const Renderer& xterm() {
  static const Renderer renderer(builtin_xterm_capabilities());
  return renderer;
}

std::string render(TerminalState& shown, const Screen& wanted, TerminalSize size) {
  return xterm().render(shown, wanted, size);
}

// Feeds the frame to the emulator and checks it; returns the frame's size.
std::size_t show(Session& run, const Screen& wanted) {
  const std::string bytes = render(run.shown, wanted, run.size);
  run.emulator->feed(bytes);
  return bytes.size();
}

// 400 rounds of 10 frames each after a first one, in the normal build.
TEST(RendererRandom, EveryFrameLeavesTheTerminalShowingTheModel) {
  RandomScreens random(20261224);
  const TerminalSize sizes[] = {{25, 80}, {24, 80}, {30, 100}, {43, 132}};
  for (int round = 0; round < kRounds; ++round) {
    const TerminalSize size = sizes[round % 4];
    Session run{size, std::make_unique<Emulator>(size.rows, size.columns), {}};
    run.emulator->feed(random.stale_output(size.rows, size.columns));
    Screen screen = random.chance(30) ? random.noise() : random.form();
    show(run, screen);
    ASSERT_EQ(run.emulator->difference(screen), "") << "first frame, round " << round;
    for (int step = 0; step < 10; ++step) {
      screen = random.chance(10) ? random.noise() : random.next(screen);
      if (random.chance(4)) {
        // Too small for a while, then back to a size of its own: the notice and a redraw.
        run.size = {random.number(5, 23), random.number(20, 120)};
        run.emulator->resize(run.size.rows, run.size.columns);
        request_redraw(run.shown);
        show(run, screen);
        ASSERT_TRUE(run.emulator->shows_notice()) << "round " << round << " step " << step;
        const TerminalSize back = sizes[random.number(0, 3)];
        run.size = back;
        run.emulator->resize(back.rows, back.columns);
        request_redraw(run.shown);
      }
      show(run, screen);
      ASSERT_EQ(run.emulator->difference(screen), "")
          << "round " << round << " step " << step << " on " << run.size.rows << "x"
          << run.size.columns;
      // Nothing changed: nothing is sent.
      ASSERT_EQ(render(run.shown, screen, run.size), "");
    }
  }
}

// A frame never costs more than erasing the display and drawing the model afresh.
TEST(RendererRandom, NoFrameIsLongerThanAFreshDrawing) {
  RandomScreens random(7);
  for (int round = 0; round < kRounds; ++round) {
    TerminalState shown;
    const Screen first = random.chance(50) ? random.noise() : random.form();
    render(shown, first, {25, 80});
    const Screen second = random.next(first);

    TerminalState fresh = shown;
    request_redraw(fresh);
    fresh.cursor_visible = shown.cursor_visible;
    fresh.pen = shown.pen;
    const std::size_t redrawn = render(fresh, second, {25, 80}).size();
    EXPECT_LE(render(shown, second, {25, 80}).size(), redrawn + 6) << round;
  }
}

}  // namespace
}  // namespace cvrisk
