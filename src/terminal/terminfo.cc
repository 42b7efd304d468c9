#include "terminal/terminfo.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Last: it defines a macro for the long name of every capability.
#include <term.h>

#include "numbers/visible_text.h"

namespace cvrisk {
namespace {

constexpr int kOk = 0;                   // what setupterm returns on success (curses' OK)
constexpr std::size_t kLongDigits = 20;  // a long's sign and digits

// Where the strings of a capability set come from: an entry read by setupterm, or the
// built-in xterm set. Strings are raw terminfo strings, parameters and padding still in them.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string_view string(const char* name) const = 0;
  virtual int number(const char* name) const = 0;
  virtual bool flag(const char* name) const = 0;
};

class EntrySource : public Source {
 public:
  std::string_view string(const char* name) const override {
    // Absent is a null pointer; every name asked for is a string capability.
    const char* value = tigetstr(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  }
  int number(const char* name) const override { return tigetnum(name); }
  bool flag(const char* name) const override { return tigetflag(name) > 0; }
};

// The sequences the renderer sent to every terminal before it read terminfo, as an entry.
class BuiltinXterm : public Source {
 public:
  std::string_view string(const char* name) const override {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kStrings{{
        {"cup", "\x1b[%i%p1%d;%p2%dH"},
        {"hpa", "\x1b[%i%p1%dG"},
        {"vpa", "\x1b[%i%p1%dd"},
        {"cuf", "\x1b[%p1%dC"},
        {"cub", "\x1b[%p1%dD"},
        {"cuu", "\x1b[%p1%dA"},
        {"cud", "\x1b[%p1%dB"},
        {"cuf1", "\x1b[C"},
        {"cub1", "\b"},
        {"cuu1", "\x1b[A"},
        {"cud1", "\n"},
        {"cr", "\r"},
        {"home", "\x1b[H"},
        {"ri", "\x1bM"},
        {"ind", "\n"},
        {"ech", "\x1b[%p1%dX"},
        {"el", "\x1b[K"},
        {"ed", "\x1b[J"},
        {"clear", "\x1b[H\x1b[2J"},
        {"ich", "\x1b[%p1%d@"},
        {"dch", "\x1b[%p1%dP"},
        {"ich1", "\x1b[@"},
        {"dch1", "\x1b[P"},
        {"csr", "\x1b[%i%p1%d;%p2%dr"},
        {"indn", "\x1b[%p1%dS"},
        {"sgr0", "\x1b[0m"},
        {"setaf", "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m"},
        {"setab", "\x1b[4%p1%dm"},
        {"bold", "\x1b[1m"},
        {"rev", "\x1b[7m"},
        {"blink", "\x1b[5m"},
        {"civis", "\x1b[?25l"},
        {"cnorm", "\x1b[?25h"},
        {"smam", "\x1b[?7h"},
        {"rmam", "\x1b[?7l"},
        {"op", "\x1b[39;49m"},
    }};
    for (const auto& [key, value] : kStrings) {
      if (key == name) return value;
    }
    return {};
  }
  int number(const char* name) const override {
    return std::string_view(name) == "colors" ? 16 : -1;
  }
  bool flag(const char* name) const override {
    const std::string_view key(name);
    return key == "am" || key == "xenl" || key == "bce";
  }
};

// The line's output speed in bits a second, 0 when unknown.
int output_baud(int fd) {
  termios modes{};
  if (fd < 0 || tcgetattr(fd, &modes) != 0) return 0;
  static constexpr std::array<std::pair<speed_t, int>, 18> kSpeeds{{
      {B50, 50},
      {B75, 75},
      {B110, 110},
      {B134, 134},
      {B150, 150},
      {B200, 200},
      {B300, 300},
      {B600, 600},
      {B1200, 1200},
      {B1800, 1800},
      {B2400, 2400},
      {B4800, 4800},
      {B9600, 9600},
      {B19200, 19200},
      {B38400, 38400},
      {B57600, 57600},
      {B115200, 115200},
      {B230400, 230400},
  }};
  const speed_t speed = cfgetospeed(&modes);
  for (const auto& [code, baud] : kSpeeds) {
    if (code == speed) return baud;
  }
  return speed == B0 ? 0 : 230400;
}

// The digits of each value below 256, with their count in the last byte.
constexpr std::array<std::array<char, 4>, 256> kDecimals = [] {
  std::array<std::array<char, 4>, 256> decimals{};
  for (int value = 0; value < 256; ++value) {
    std::array<char, 4>& digits = decimals[static_cast<std::size_t>(value)];
    std::size_t count = 0;
    if (value >= 100) digits[count++] = static_cast<char>('0' + value / 100);
    if (value >= 10) digits[count++] = static_cast<char>('0' + value / 10 % 10);
    digits[count++] = static_cast<char>('0' + value % 10);
    digits[3] = static_cast<char>(count);
  }
  return decimals;
}();

// `value` in decimal at `out`; returns its end. The 3 bytes after the end may be written too.
char* write_decimal(long value, char* out) {
  if (value >= 0 && value < static_cast<long>(kDecimals.size())) {
    const std::array<char, 4>& digits = kDecimals[static_cast<std::size_t>(value)];
    std::memcpy(out, digits.data(), digits.size());
    return out + digits[3];
  }
  return std::to_chars(out, out + kLongDigits, value).ptr;
}

// The digits of `value`, 0 or more.
std::size_t decimal_digits(long value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// A string whose parameters are only printed as plain decimal numbers, at most twice (%p1%d
// and %p2%d, with %i and %% around them), as its own % codes show: tiparm's expansion of it is
// then the texts around the numbers and the numbers, for every value. Anything else
// (characters, widths, arithmetic, conditions) is left to tiparm.
class DecimalPattern {
 public:
  static std::optional<DecimalPattern> of(std::string_view raw) {
    DecimalPattern pattern;
    std::string text;
    int increment = 0;
    for (std::size_t at = 0; at < raw.size(); ++at) {
      if (raw[at] != '%') {
        text += raw[at];
        continue;
      }
      const std::string_view code = raw.substr(at + 1);
      if (code.starts_with('%')) {
        text += '%';
        ++at;
      } else if (code.starts_with('i') && increment == 0) {
        // Adds 1 to both parameters for the pushes that follow.
        increment = 1;
        ++at;
      } else if (code.size() >= 4 && code[0] == 'p' && (code[1] == '1' || code[1] == '2') &&
                 code.substr(2, 2) == "%d" && pattern.count_ < kMostNumbers) {
        pattern.set_text(pattern.count_, text);
        pattern.numbers_[pattern.count_++] = Number{code[1] == '2', increment};
        text.clear();
        at += 4;
      } else {
        return std::nullopt;
      }
    }
    pattern.set_text(pattern.count_, text);
    return pattern;
  }

  // Turns the delays of the text after the last number into what tputs sends, when no other
  // text holds one, and says whether it did: then no expansion needs pad() any more.
  bool pad_tail(const Padding& padding) {
    for (std::size_t at = 0; at < count_; ++at) {
      if (text(at).find("$<") != std::string_view::npos) return false;
    }
    // No delay can start in a number or run into one: numbers are digits, and the tail ends
    // the string.
    set_text(count_, pad(text(count_), padding));
    return true;
  }

  // The expansion, for the first parameter and the second.
  std::string expand(long first, long second) const {
    std::string expanded(longest(std::max(first, second)) + kShortText, '\0');
    const char* end = write_numbers(0, count_, first, second,
                                    write_text(texts_[0].data(), lengths_[0], expanded.data()));
    expanded.resize(static_cast<std::size_t>(end - expanded.data()));
    return expanded;
  }

  // The string for each index up to `last`, with the parameters `parameters(index)` gives,
  // each from 0 to `last`; a negative first parameter leaves that index empty.
  template <typename Parameters>
  Expansions table(int last, Parameters parameters) const {
    std::array<const char*, kMostNumbers + 1> texts{};
    for (std::size_t at = 0; at <= count_; ++at) texts[at] = texts_[at].data();
    Expansions result;
    result.fill(last + 1, (static_cast<std::size_t>(last) + 1) * longest(last) + kShortText,
                // All by value, out of reach of the bytes written, so that the compiler can
                // keep it in registers.
                [parameters, texts, lengths = lengths_, numbers = numbers_, count = count_](
                    int index, char* out) {
                  const auto [first, second] = parameters(index);
                  if (first < 0) return out;
                  out = write_text(texts[0], lengths[0], out);
                  for (std::size_t at = 0; at < count; ++at) {
                    const Number number = numbers[at];
                    out = write_decimal((number.second ? second : first) + number.increment, out);
                    out = write_text(texts[at + 1], lengths[at + 1], out);
                  }
                  return out;
                });
    return result;
  }

  // cup's table, for `height` rows of `width` positions: index row * width + column + 1, for
  // terminfo's row and column from 0, and index 0 empty. Where the pattern prints the row
  // before the column, the text for each row and the text for each column are written once,
  // and each string is the two copied; none otherwise.
  std::optional<Expansions> grid(int height, int width) const {
    std::size_t split = 0;
    while (split < count_ && !numbers_[split].second) ++split;
    for (std::size_t at = split; at < count_; ++at) {
      if (!numbers_[at].second) return std::nullopt;
    }
    const long largest = std::max(height, width);
    if (split == 0 || lengths_[0] + longest_numbers(0, split, largest) > kShortText ||
        longest_numbers(split, count_, largest) > kShortText) {
      return std::nullopt;
    }
    std::vector<Part> row_parts(static_cast<std::size_t>(height));
    std::vector<Part> column_parts(static_cast<std::size_t>(width));
    std::size_t longest_row = 0;
    for (std::size_t row = 0; row < row_parts.size(); ++row) {
      char* const begin = row_parts[row].bytes.data();
      char* const end = write_numbers(0, split, static_cast<long>(row), 0,
                                      write_text(texts_[0].data(), lengths_[0], begin));
      row_parts[row].length = static_cast<std::size_t>(end - begin);
      longest_row = std::max(longest_row, row_parts[row].length);
    }
    std::size_t longest_column = 0;
    for (std::size_t column = 0; column < column_parts.size(); ++column) {
      char* const begin = column_parts[column].bytes.data();
      char* const end = write_numbers(split, count_, 0, static_cast<long>(column), begin);
      column_parts[column].length = static_cast<std::size_t>(end - begin);
      longest_column = std::max(longest_column, column_parts[column].length);
    }
    const std::size_t count = row_parts.size() * column_parts.size();
    Expansions result;
    result.fill(
        static_cast<int>(count) + 1, count * (longest_row + longest_column) + kShortText,
        [starts = row_parts.data(), ends = column_parts.data(), row_length = column_parts.size(),
         row = std::size_t{0}, column = std::size_t{0}](int index, char* out) mutable {
          if (index == 0) return out;
          std::memcpy(out, starts[row].bytes.data(), kShortText);
          out += starts[row].length;
          std::memcpy(out, ends[column].bytes.data(), kShortText);
          out += ends[column].length;
          if (++column == row_length) {
            column = 0;
            ++row;
          }
          return out;
        });
    return result;
  }

 private:
  static constexpr std::size_t kMostNumbers = 2;
  // A text up to this long is copied with a fixed length, a move or two, where a copy of its
  // own length is a call; the room for that follows each text, and each string written.
  static constexpr std::size_t kShortText = 16;
  struct Number {
    bool second = false;  // of the second parameter, not the first
    int increment = 0;
  };
  // A row's or a column's text in cup, and the room its writing takes.
  struct Part {
    std::array<char, 2 * kShortText> bytes;
    std::size_t length;
  };

  static char* write_text(const char* text, std::size_t length, char* out) {
    if (length <= kShortText) {
      std::memcpy(out, text, kShortText);
    } else {
      std::memcpy(out, text, length);
    }
    return out + length;
  }
  // Numbers `begin` to `end`, each with the text after it, at `out`; returns their end.
  char* write_numbers(std::size_t begin, std::size_t end, long first, long second,
                      char* out) const {
    for (std::size_t at = begin; at < end; ++at) {
      out = write_decimal((numbers_[at].second ? second : first) + numbers_[at].increment, out);
      out = write_text(texts_[at + 1].data(), lengths_[at + 1], out);
    }
    return out;
  }
  // The most bytes numbers `begin` to `end` and the texts after them take, with parameters
  // from 0 to `largest`.
  std::size_t longest_numbers(std::size_t begin, std::size_t end, long largest) const {
    std::size_t bytes = 0;
    for (std::size_t at = begin; at < end; ++at) {
      bytes += decimal_digits(largest + numbers_[at].increment) + lengths_[at + 1];
    }
    return bytes;
  }
  // The most bytes an expansion takes with parameters from 0 to `largest`.
  std::size_t longest(long largest) const {
    return lengths_[0] + longest_numbers(0, count_, largest);
  }
  std::string_view text(std::size_t at) const { return {texts_[at].data(), lengths_[at]}; }
  void set_text(std::size_t at, std::string_view text) {
    texts_[at] = text;
    texts_[at].append(kShortText, '\0');
    lengths_[at] = text.size();
  }

  // The texts around the numbers, kShortText bytes after each.
  std::array<std::string, kMostNumbers + 1> texts_;
  std::array<std::size_t, kMostNumbers + 1> lengths_{};
  std::array<Number, kMostNumbers> numbers_{};
  std::size_t count_ = 0;  // of the numbers
};

// Fills in the parameters as tiparm does and the padding as tputs would send it.
class Expander {
 public:
  Expander(const Source& source, const Padding& padding) : source_(source), padding_(padding) {}

  // A string without parameters: only its padding.
  std::string plain(const char* name) const { return pad(source_.string(name), padding_); }

  // The string for each index up to `last`, with the parameters `parameters(index)` gives,
  // each from 0 to `last`; a negative first parameter leaves that index empty.
  template <typename Parameters>
  Expansions table(const char* name, int last, Parameters parameters) const {
    const std::string raw(source_.string(name));
    if (raw.empty()) return {};
    if (const std::optional<DecimalPattern> pattern = decimal_pattern(raw, last, parameters)) {
      return pattern->table(last, parameters);
    }
    return with_tiparm(raw, last, parameters);
  }

  // cursor_address's table: index (row - 1) * kScreenColumns + column, for rows and columns
  // from 1, and index 0 empty.
  Expansions cursor_addresses() const {
    const std::string raw(source_.string("cup"));
    if (raw.empty()) return {};
    constexpr int kLast = kScreenRows * kScreenColumns;
    // terminfo counts rows and columns from 0.
    const auto position = [](int index) {
      if (index < 1) return std::pair<long, long>(-1, 0);
      return std::pair<long, long>((index - 1) / kScreenColumns, (index - 1) % kScreenColumns);
    };
    if (const std::optional<DecimalPattern> pattern = decimal_pattern(raw, kLast, position)) {
      std::optional<Expansions> grid = pattern->grid(kScreenRows, kScreenColumns);
      return grid ? std::move(*grid) : pattern->table(kLast, position);
    }
    return with_tiparm(raw, kLast, position);
  }

 private:
  // The pattern of `raw` for a table, its padding done, when it has one that tiparm agrees with.
  template <typename Parameters>
  std::optional<DecimalPattern> decimal_pattern(const std::string& raw, int last,
                                                Parameters parameters) const {
    std::optional<DecimalPattern> pattern = DecimalPattern::of(raw);
    if (!pattern || !agrees_with_tiparm(*pattern, raw, last, parameters)) return std::nullopt;
    if (raw.find("$<") != std::string::npos && !pattern->pad_tail(padding_)) return std::nullopt;
    return pattern;
  }

  // The table from tiparm, value by value.
  template <typename Parameters>
  Expansions with_tiparm(const std::string& raw, int last, Parameters parameters) const {
    const bool padded = raw.find("$<") != std::string::npos;
    Expansions result;
    // Enough for most: a number takes no more room than its code in the raw string.
    result.reserve(static_cast<std::size_t>(last) + 1,
                   (static_cast<std::size_t>(last) + 1) * raw.size());
    for (int index = 0; index <= last; ++index) {
      const auto [first, second] = parameters(index);
      const char* expanded = first < 0 ? nullptr : tiparm(raw.c_str(), first, second);
      if (expanded == nullptr) {
        result.push_back({});
      } else if (padded) {
        result.push_back(pad(expanded, padding_));
      } else {
        result.push_back(expanded);
      }
    }
    return result;
  }

  // Whether tiparm expands `raw` as `pattern` says at the table's last index: with texts and
  // decimal numbers only, the order of the parameters and what %i adds are all that could
  // differ, and the largest values, distinct where there are two, show both.
  template <typename Parameters>
  static bool agrees_with_tiparm(const DecimalPattern& pattern, const std::string& raw, int last,
                                 Parameters parameters) {
    int index = last;
    while (index >= 0 && parameters(index).first < 0) --index;
    if (index < 0) return true;  // nothing to expand
    const auto [first, second] = parameters(index);
    const char* expanded = tiparm(raw.c_str(), first, second);
    return expanded != nullptr && pattern.expand(first, second) == expanded;
  }

  const Source& source_;
  Padding padding_;
};

TerminalCapabilities capabilities_from(const Source& source, std::string name, int fd) {
  Padding padding;
  padding.xon = source.flag("xon");
  padding.pb = source.number("pb");
  padding.npc = source.flag("npc");
  const std::string_view pad = source.string("pad");
  padding.pad = pad.empty() ? '\0' : pad[0];
  padding.baud = output_baud(fd);
  const Expander expand(source, padding);

  constexpr int kCount = TerminalCapabilities::kCount;
  const auto count = [](int index) { return std::pair<long, long>(index >= 1 ? index : -1, 0); };
  // terminfo counts rows and columns from 0.
  const auto position = [](int index) { return std::pair<long, long>(index - 1, 0); };

  TerminalCapabilities caps;
  caps.name = std::move(name);
  caps.am = source.flag("am");
  caps.xenl = source.flag("xenl");
  caps.bce = source.flag("bce");
  caps.colors = std::max(source.number("colors"), 0);

  caps.cup = expand.cursor_addresses();
  caps.hpa = expand.table("hpa", kScreenColumns, position);
  caps.vpa = expand.table("vpa", kScreenRows, position);
  caps.cuf = expand.table("cuf", kCount, count);
  caps.cub = expand.table("cub", kCount, count);
  caps.cuu = expand.table("cuu", kScreenRows, count);
  caps.cud = expand.table("cud", kScreenRows, count);
  caps.cuf1 = expand.plain("cuf1");
  caps.cub1 = expand.plain("cub1");
  caps.cuu1 = expand.plain("cuu1");
  caps.cud1 = expand.plain("cud1");
  caps.cr = expand.plain("cr");
  caps.home = expand.plain("home");
  caps.ri = expand.plain("ri");
  caps.ind = expand.plain("ind");

  caps.ech = expand.table("ech", kCount, count);
  caps.el = expand.plain("el");
  caps.ed = expand.plain("ed");
  caps.clear = expand.plain("clear");

  caps.ich = expand.table("ich", kCount, count);
  caps.dch = expand.table("dch", kCount, count);
  caps.ich1 = expand.plain("ich1");
  caps.dch1 = expand.plain("dch1");
  caps.csr = expand.table("csr", TerminalCapabilities::kRegionRows, [](int index) {
    return std::pair<long, long>(index >= 1 ? 0 : -1, index - 1);
  });
  caps.indn = expand.table("indn", kScrollRows, count);

  caps.sgr0 = expand.plain("sgr0");
  const int colours = std::min(caps.colors, TerminalCapabilities::kColours);
  const auto colour = [colours](int index) {
    return std::pair<long, long>(index < colours ? index : -1, 0);
  };
  caps.setaf = expand.table("setaf", TerminalCapabilities::kColours - 1, colour);
  caps.setab = expand.table("setab", TerminalCapabilities::kColours - 1, colour);
  caps.bold = expand.plain("bold");
  caps.rev = expand.plain("rev");
  caps.blink = expand.plain("blink");

  caps.civis = expand.plain("civis");
  caps.cnorm = expand.plain("cnorm");
  caps.smam = expand.plain("smam");
  caps.rmam = expand.plain("rmam");
  caps.derive();
  return caps;
}

}  // namespace

TerminalCapabilities builtin_xterm_capabilities() {
  return capabilities_from(BuiltinXterm(), "xterm (built in)", -1);
}

CapabilitiesRead read_capabilities(const char* term, int fd) {
  if (term == nullptr) return {std::nullopt, "TERM is not set, so the terminal type is unknown"};
  const std::string name(term);
  const std::string cannot =
      "the terminal type (TERM=" + visible_text(name) + ") cannot place the cursor";
  // "unknown" is a generic entry, which setupterm refuses just as it refuses a missing one.
  if (name.empty() || name == "unknown") return {std::nullopt, cannot};
  int status = 0;
  if (setupterm(name.c_str(), fd, &status) != kOk) {
    // A hardcopy terminal's entry is read all the same, and must go too.
    if (cur_term != nullptr) del_curterm(cur_term);
    // 1: a hardcopy terminal; 0: no such entry (or a generic one); -1: no terminfo database.
    if (status == 1) return {std::nullopt, cannot};
    return {builtin_xterm_capabilities(), {}};
  }
  TerminalCapabilities caps = capabilities_from(EntrySource(), name, fd);
  // Everything is copied out: the library's copy of the entry goes.
  del_curterm(cur_term);
  if (caps.cup.empty()) return {std::nullopt, cannot};
  return {std::move(caps), {}};
}

}  // namespace cvrisk
