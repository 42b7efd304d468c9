// The renderer's bytes for the terminal types that cvrisk is tested on: every control function
// must be one that the type's terminfo entry produces, and an independent terminal emulator fed
// the bytes must show every cell, colour and the cursor as the model has them, from whatever
// the terminal showed before.

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

#ifdef CVRISK_SANITIZED
constexpr int kRounds = 12;
#else
constexpr int kRounds = 80;
#endif

// The terminal types the random test and the manual name.
constexpr std::array<const char*, 8> kTestedTerms{
    "xterm-256color", "linux", "vt220", "vt100", "screen", "tmux-256color", "xterm-mono", "ansi"};

// The output strings of a terminfo entry (keys left out), each expanded with sample
// parameters and without its padding. Reads the entry with the terminfo library itself, apart
// from the program's own reading (defined at the end of this file).
std::vector<std::string> entry_strings(const std::string& term);

// A control function: a CSI sequence, another ESC sequence, or a C0 control.
struct Function {
  enum class Kind { Csi, Escape, Control, Text } kind = Kind::Text;
  std::string_view bytes;
  std::string key;                      // CSI: private marker, intermediates and final byte
  std::vector<std::string> parameters;  // CSI parameters, empty ones included
};

std::vector<Function> functions(std::string_view bytes) {
  std::vector<Function> result;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    Function function;
    if (byte == 0x1b && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      std::size_t end = at + 2;
      std::string marker;
      if (end < bytes.size() &&
          std::string_view("<=>?").find(bytes[end]) != std::string_view::npos) {
        marker = bytes[end++];
      }
      const std::size_t parameters_start = end;
      while (end < bytes.size() &&
             ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' || bytes[end] == ':')) {
        ++end;
      }
      const std::string_view parameters = bytes.substr(parameters_start, end - parameters_start);
      std::string intermediates;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2f)
        intermediates += bytes[end++];
      if (end >= bytes.size()) break;
      function.kind = Function::Kind::Csi;
      function.key = marker + intermediates + bytes[end];
      if (!parameters.empty()) {
        std::size_t start = 0;
        for (;;) {
          const std::size_t semicolon = parameters.find(';', start);
          function.parameters.emplace_back(parameters.substr(start, semicolon - start));
          if (semicolon == std::string_view::npos) break;
          start = semicolon + 1;
        }
      }
      function.bytes = bytes.substr(at, end + 1 - at);
    } else if (byte == 0x1b) {
      std::size_t end = at + 1;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2f) ++end;
      function.kind = Function::Kind::Escape;
      function.bytes = bytes.substr(at, std::min(end + 1, bytes.size()) - at);
    } else if (byte < 0x20 || byte == 0x7f) {
      function.kind = Function::Kind::Control;
      function.bytes = bytes.substr(at, 1);
    } else {
      function.bytes = bytes.substr(at, 1);
    }
    at += function.bytes.size();
    if (function.kind != Function::Kind::Text) result.push_back(function);
  }
  return result;
}

int parameter_value(const std::string& parameter) {
  return parameter.empty() ? 0 : std::stoi(parameter);
}

// What an entry lets a program send: CSI sequences by their final byte, private marker and
// intermediates, with at most as many parameters as the entry gives them; each SGR parameter
// and each mode of SM/RM (h, l) that the entry uses; other ESC sequences and C0 controls as
// they stand.
class EntryFunctions {
 public:
  explicit EntryFunctions(const std::string& term) {
    for (const std::string& bytes : entry_strings(term)) add(bytes);
  }

  // The first control function in `bytes` that the entry never sends, or an empty string.
  std::string foreign(std::string_view bytes) const {
    for (const Function& function : functions(bytes)) {
      if (!allows(function)) return printable(function.bytes);
    }
    return "";
  }

 private:
  void add(std::string_view bytes) {
    for (const Function& function : functions(bytes)) {
      switch (function.kind) {
        case Function::Kind::Csi:
          if (function.key == "m") {
            if (function.parameters.empty()) sgr_.insert(0);
            for (const std::string& parameter : function.parameters) {
              sgr_.insert(parameter_value(parameter));
            }
          } else if (function.key.back() == 'h' || function.key.back() == 'l') {
            for (const std::string& parameter : function.parameters) {
              modes_.insert(function.key + std::to_string(parameter_value(parameter)));
            }
          }
          csi_[function.key] =
              std::max(csi_[function.key], static_cast<int>(function.parameters.size()));
          break;
        case Function::Kind::Escape:
        case Function::Kind::Control:
          others_.insert(std::string(function.bytes));
          break;
        case Function::Kind::Text:
          break;
      }
    }
  }

  bool allows(const Function& function) const {
    if (function.kind != Function::Kind::Csi) return others_.contains(std::string(function.bytes));
    if (function.key == "m") {
      if (function.parameters.empty()) return sgr_.contains(0);
      return std::all_of(
          function.parameters.begin(), function.parameters.end(),
          [this](const std::string& p) { return sgr_.contains(parameter_value(p)); });
    }
    if (function.key.back() == 'h' || function.key.back() == 'l') {
      return std::all_of(
          function.parameters.begin(), function.parameters.end(), [&](const std::string& p) {
            return modes_.contains(function.key + std::to_string(parameter_value(p)));
          });
    }
    const auto found = csi_.find(function.key);
    return found != csi_.end() &&
           static_cast<int>(function.parameters.size()) <= std::max(found->second, 1);
  }

  static std::string printable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      const auto code = static_cast<unsigned char>(c);
      out += code == 0x1b  ? std::string("ESC")
             : code < 0x20 ? "^" + std::string(1, char(code + 64))
                           : std::string(1, c);
    }
    return out;
  }

  std::map<std::string, int> csi_;
  std::set<int> sgr_;
  std::set<std::string> modes_;
  std::set<std::string> others_;
};

// The ANSI palette index of each PC colour: black, blue, green, cyan, red, magenta, brown
// (yellow), light grey; the bright ones follow eight places on.
constexpr std::array<int, 8> kAnsiOfPcColour{0, 4, 2, 6, 1, 5, 3, 7};

int palette_index(int pc_colour) {
  return (pc_colour & 8) + kAnsiOfPcColour[static_cast<std::size_t>(pc_colour & 7)];
}

// How the model's attributes must show on a terminal with these capabilities.
struct Expected {
  explicit Expected(const TerminalCapabilities& caps)
      : colour(caps.colors >= 8 && !caps.setaf.empty() && !caps.setab.empty()),
        bright(caps.colors >= 16),
        bold(!caps.bold.empty()),
        reverse(!caps.rev.empty()),
        blink(!caps.blink.empty()),
        erases_in_pen(caps.bce && colour),
        hides_cursor(caps.cursor_hideable()) {}
  bool colour, bright, bold, reverse, blink, erases_in_pen, hides_cursor;
};

class Emulator {
 public:
  Emulator(int rows, int columns, const TerminalCapabilities& caps)
      : rows_(rows), columns_(columns), expected_(caps) {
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
    // As the terminal layer sends them at the start.
    if (caps.autowrap_switchable()) feed(caps.rmam);
    if (caps.cursor_hideable()) feed(caps.civis);
  }
  ~Emulator() { vterm_free(vterm_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
  }

  // The start of the small-window notice on some row, and no cursor where it can be hidden.
  bool shows_notice() const {
    for (int row = 0; row < rows_; ++row) {
      std::string text;
      for (int column = 0; column < columns_; ++column) {
        VTermScreenCell raw{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
        text += raw.chars[0] == 0 ? ' ' : static_cast<char>(raw.chars[0]);
      }
      if (text.find("Please make") != std::string::npos) {
        return !expected_.hides_cursor || !cursor_visible_;
      }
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
        const bool in_area = row <= rows && column <= kScreenColumns;
        const Cell cell = in_area ? wanted.cell(row, column) : Cell{' ', kNormalAttribute};
        const std::string wrong = cell_difference(raw, cell);
        if (!wrong.empty()) {
          return "row " + std::to_string(row) + " column " + std::to_string(column) + ": " + wrong;
        }
      }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
    if (cursor.row + 1 != std::min(wanted.cursor_row(), rows) ||
        cursor.col + 1 != wanted.cursor_column()) {
      return "cursor at " + std::to_string(cursor.row + 1) + "," + std::to_string(cursor.col + 1);
    }
    if (expected_.hides_cursor && cursor_visible_ != wanted.cursor_visible()) {
      return "cursor visibility";
    }
    if (!expected_.hides_cursor && !cursor_visible_) return "cursor hidden";
    return "";
  }

 private:
  std::string cell_difference(const VTermScreenCell& raw, const Cell& cell) const {
    const bool blank = raw.chars[0] == 0 || raw.chars[0] == ' ';
    const int foreground = cell.attribute & 0x0f;
    const int background = (cell.attribute >> 4) & 0x07;
    const bool text = cell.character != ' ';
    if (!text && !blank) return "not blank";
    if (text) {
      const auto character = static_cast<unsigned char>(cell.character);
      const std::uint32_t shown = character >= 32 && character <= 126 ? character : '?';
      if (raw.chars[0] != shown) return "character differs";
    }
    const bool default_background = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
    if (!expected_.colour) {
      if (!default_background || !VTERM_COLOR_IS_DEFAULT_FG(&raw.fg)) return "a colour";
      if ((raw.attrs.reverse != 0) != (background != 0 && expected_.reverse)) return "reverse";
      if (!text) return "";
      if ((raw.attrs.bold != 0) != ((foreground & 8) != 0 && expected_.bold)) return "bold";
      if ((raw.attrs.blink != 0) != ((cell.attribute & 0x80) != 0 && expected_.blink)) {
        return "blink";
      }
      return raw.attrs.underline ? "underline" : "";
    }
    // Black blanks may show the terminal's own background where erasing does not use the pen's.
    const bool black_allowed_default = !expected_.erases_in_pen && !text && background == 0;
    if (!(black_allowed_default && default_background) &&
        (!VTERM_COLOR_IS_INDEXED(&raw.bg) || raw.bg.indexed.idx != palette_index(background))) {
      return "background is not " + std::to_string(palette_index(background));
    }
    if (!text) return "";
    const int light = foreground & 8;
    const int index = palette_index(expected_.bright ? foreground : foreground & 7);
    if (!VTERM_COLOR_IS_INDEXED(&raw.fg) || raw.fg.indexed.idx != index) {
      return "foreground is not " + std::to_string(index);
    }
    if ((raw.attrs.bold != 0) != (light != 0 && !expected_.bright && expected_.bold)) return "bold";
    if ((raw.attrs.blink != 0) != ((cell.attribute & 0x80) != 0 && expected_.blink)) {
      return "blink";
    }
    if (raw.attrs.reverse || raw.attrs.underline) return "stray attribute";
    return "";
  }

  int rows_;
  int columns_;
  Expected expected_;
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

class RendererRandom : public ::testing::TestWithParam<const char*> {
 protected:
  RendererRandom() {
    CapabilitiesRead read = read_capabilities(GetParam(), -1);
    if (read.capabilities) renderer_.emplace(std::move(*read.capabilities));
  }

  std::optional<Renderer> renderer_;
};

struct Session {
  TerminalSize size;
  std::unique_ptr<Emulator> emulator;
  TerminalState shown;
};

// Every frame of many random runs is made only of the entry's control functions and leaves
// the emulator showing the model.
TEST_P(RendererRandom, EveryFrameUsesOnlyTheEntryAndLeavesTheTerminalShowingTheModel) {
  ASSERT_TRUE(renderer_) << GetParam() << " has no terminfo entry here";
  const TerminalCapabilities& caps = renderer_->capabilities();
  ASSERT_EQ(caps.name, GetParam());
  const EntryFunctions entry(GetParam());
  RandomScreens random(20261224);
  const TerminalSize sizes[] = {{25, 80}, {24, 80}, {30, 100}, {43, 132}};
  std::string frame;
  auto show = [&](Session& run, const Screen& wanted) {
    frame = renderer_->render(run.shown, wanted, run.size);
    run.emulator->feed(frame);
    return entry.foreign(frame);
  };
  for (int round = 0; round < kRounds; ++round) {
    const TerminalSize size = sizes[round % 4];
    Session run{size, std::make_unique<Emulator>(size.rows, size.columns, caps), {}};
    run.emulator->feed(random.stale_output(size.rows, size.columns));
    Screen screen = random.chance(30) ? random.noise() : random.form();
    ASSERT_EQ(show(run, screen), "") << "first frame, round " << round;
    ASSERT_EQ(run.emulator->difference(screen), "") << "first frame, round " << round;
    for (int step = 0; step < 10; ++step) {
      screen = random.chance(10) ? random.noise() : random.next(screen);
      if (random.chance(4)) {
        // Too small for a while, then back to a size of its own: the notice and a redraw.
        run.size = {random.number(5, 23), random.number(20, 120)};
        run.emulator->resize(run.size.rows, run.size.columns);
        request_redraw(run.shown);
        ASSERT_EQ(show(run, screen), "") << "notice, round " << round;
        ASSERT_TRUE(run.emulator->shows_notice()) << "round " << round << " step " << step;
        const TerminalSize back = sizes[random.number(0, 3)];
        run.size = back;
        run.emulator->resize(back.rows, back.columns);
        request_redraw(run.shown);
      }
      ASSERT_EQ(show(run, screen), "") << "round " << round << " step " << step;
      ASSERT_EQ(run.emulator->difference(screen), "")
          << "round " << round << " step " << step << " on " << run.size.rows << "x"
          << run.size.columns;
      // Nothing changed: nothing is sent.
      ASSERT_EQ(renderer_->render(run.shown, screen, run.size), "");
    }
  }
}

// A frame never costs more than erasing the display and drawing the model afresh.
TEST_P(RendererRandom, NoFrameIsLongerThanAFreshDrawing) {
  ASSERT_TRUE(renderer_);
  RandomScreens random(7);
  for (int round = 0; round < kRounds; ++round) {
    TerminalState shown;
    const Screen first = random.chance(50) ? random.noise() : random.form();
    renderer_->render(shown, first, {25, 80});
    const Screen second = random.next(first);

    TerminalState fresh = shown;
    request_redraw(fresh);
    fresh.cursor_visible = shown.cursor_visible;
    fresh.pen = shown.pen;
    const std::size_t redrawn = renderer_->render(fresh, second, {25, 80}).size();
    EXPECT_LE(renderer_->render(shown, second, {25, 80}).size(), redrawn + 6) << round;
  }
}

// Characters typed at the cursor go out as themselves, and the terminal goes on showing the model
// through what follows; where the typing is not that simple (another colour, away from the
// terminal's cursor, a wrap to the next row) the frame still leaves the model on the terminal.
TEST_P(RendererRandom, TypedCharactersGoOutAsThemselves) {
  ASSERT_TRUE(renderer_);
  const TerminalCapabilities& caps = renderer_->capabilities();
  const TerminalSize size{25, 80};
  struct Case {
    const char* name;
    int row, column;  // where the cursor stands before typing
    std::uint8_t attribute;
    std::string typed;
    bool alone;  // the frame is the typed characters
  };
  const Case cases[] = {
      {"one character", 12, 40, kNormalAttribute, "4", true},
      {"two characters", 12, 40, kNormalAttribute, "NO", true},
      {"in bright white", 12, 40, 0x0f, "4", false},
      {"elsewhere on the row", 12, 60, kNormalAttribute, "4", false},
      {"in column 79", 12, 79, kNormalAttribute, "Y", true},
      {"in column 80, the cursor going on to the next row", 12, 80, kNormalAttribute, "Y", false},
  };
  for (const Case& typing : cases) {
    Screen screen;
    screen.clear();
    screen.set_cursor(10, 20);
    for (char c : std::string_view("ENTER <YES> OR <NO>")) screen.write_char(c);
    screen.set_cursor(12, 38);
    screen.write_char('?');
    screen.write_char(' ');
    screen.set_cursor_visible(true);
    Emulator emulator(size.rows, size.columns, caps);
    TerminalState shown;
    emulator.feed(renderer_->render(shown, screen, size));
    if (typing.row != 12 || typing.column != 40) {
      screen.set_cursor(typing.row, typing.column);
      if (typing.alone) emulator.feed(renderer_->render(shown, screen, size));
    }
    screen.set_attribute(typing.attribute);
    for (char c : typing.typed) screen.write_char(c);
    const std::string frame(renderer_->render(shown, screen, size));
    emulator.feed(frame);
    if (typing.alone) {
      EXPECT_EQ(frame, typing.typed) << typing.name;
    }
    EXPECT_EQ(emulator.difference(screen), "") << typing.name;
    // What the terminal is taken to show after it is what it shows.
    screen.cursor_back();
    screen.write_char(' ');
    screen.cursor_back();
    emulator.feed(renderer_->render(shown, screen, size));
    EXPECT_EQ(emulator.difference(screen), "") << typing.name << ", then erased";
  }
}

INSTANTIATE_TEST_SUITE_P(TestedTerminals, RendererRandom, ::testing::ValuesIn(kTestedTerms),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The check itself: a renderer that scrolled with SU on the Linux console, which has no SU
// (no indn), is caught; the entry's own scroll passes.
TEST(EntryFunctions, ScrollUpIsForeignToTheLinuxConsole) {
  CapabilitiesRead read = read_capabilities("linux", -1);
  ASSERT_TRUE(read.capabilities);
  const EntryFunctions linux_console("linux");
  Screen screen;
  for (int row = 1; row <= kScrollRows; ++row) {
    screen.cell(row, 1) = Cell{static_cast<char>('A' + row), kNormalAttribute};
  }
  // Six rows: SU is shorter than six line feeds.
  Screen scrolled = screen;
  scrolled.set_cursor(kScrollRows, 1);
  for (int i = 0; i < 6; ++i) scrolled.new_line();

  const auto scroll = [&](const TerminalCapabilities& caps) {
    const Renderer renderer(caps);
    TerminalState shown;
    renderer.render(shown, screen, {25, 80});
    const std::string bytes(renderer.render(shown, scrolled, {25, 80}));
    return linux_console.foreign(bytes);
  };
  EXPECT_EQ(scroll(*read.capabilities), "");
  TerminalCapabilities planted = *read.capabilities;
  planted.indn = ParameterString("\x1b[%p1%dS", Padding{});
  EXPECT_EQ(scroll(planted), "ESC[6S");
}

}  // namespace
}  // namespace cvrisk

// Last: the terminfo library's header defines a macro for the long name of every capability.
#include <term.h>

namespace cvrisk {
namespace {

std::vector<std::string> entry_strings(const std::string& term) {
  std::vector<std::string> result;
  int status = 0;
  if (setupterm(term.c_str(), -1, &status) != 0) return result;
  const int colours = std::min(std::max(tigetnum("colors"), 0), 256);
  for (int i = 0; strnames[i] != nullptr; ++i) {
    const std::string name = strnames[i];
    if (name[0] == 'k') continue;  // keys are input
    const char* value = tigetstr(name.c_str());
    if (value == nullptr) continue;  // strnames are string capabilities alone
    std::vector<std::array<long, 9>> samples;
    if (name == "setaf" || name == "setab" || name == "setf" || name == "setb") {
      for (long colour = 0; colour < colours; ++colour) samples.push_back({colour});
    } else if (name == "sgr") {
      for (std::size_t on = 0; on < 9; ++on) {
        std::array<long, 9> parameters{};
        parameters[on] = 1;
        samples.push_back(parameters);
      }
      samples.push_back({});
    } else {
      samples = {{}, {2, 3}, {13}, {17, 23}};
    }
    for (const auto& p : samples) {
      const char* expanded = tiparm(value, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
      if (expanded == nullptr) continue;
      std::string bytes = expanded;
      // Padding is a delay, not a control function.
      for (std::size_t at; (at = bytes.find("$<")) != std::string::npos;) {
        const std::size_t end = bytes.find('>', at);
        if (end == std::string::npos) break;
        bytes.erase(at, end + 1 - at);
      }
      result.push_back(bytes);
    }
  }
  del_curterm(cur_term);
  return result;
}

}  // namespace
}  // namespace cvrisk
