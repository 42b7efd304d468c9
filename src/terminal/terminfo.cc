#include "terminal/terminfo.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

// Last: it defines a macro for the long name of every capability.
#include <term.h>

#include "numbers/visible_text.h"

namespace cvrisk {
namespace {

constexpr int kOk = 0;  // what setupterm returns on success (curses' OK)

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

// tiparm's expansions of a string with parameters, as the text around their decimal numbers:
// found in one expansion and checked against tiparm on samples across the values a frame uses,
// so that a table of thousands needs a few dozen calls of it.
class NumberPattern {
 public:
  // The pattern of `raw`, or none when tiparm's expansions do not all follow one (characters
  // for numbers, conditions on the values, numbers of a fixed width).
  static std::optional<NumberPattern> of(const std::string& raw) {
    constexpr std::array<long, 2> kProbes{4321, 8765};
    const char* probe = tiparm(raw.c_str(), kProbes[0], kProbes[1]);
    if (probe == nullptr) return std::nullopt;
    const std::string expanded(probe);
    // Where each parameter's number stands, and what was added to it (%i adds 1).
    std::vector<std::tuple<std::size_t, int, long, std::size_t>> numbers;
    for (int parameter = 1; parameter <= 2; ++parameter) {
      if (raw.find("%p" + std::to_string(parameter)) == std::string::npos) continue;
      for (long offset : {0L, 1L, -1L, 2L, -2L}) {
        const std::string digits =
            std::to_string(kProbes[static_cast<std::size_t>(parameter - 1)] + offset);
        const std::size_t at = expanded.find(digits);
        if (at == std::string::npos) continue;
        numbers.emplace_back(at, parameter, offset, digits.size());
        break;
      }
    }
    std::sort(numbers.begin(), numbers.end());
    NumberPattern pattern;
    std::size_t at = 0;
    for (const auto& [position, parameter, offset, length] : numbers) {
      if (position < at) return std::nullopt;
      pattern.parts_.push_back(Part{expanded.substr(at, position - at), 0, 0});
      pattern.parts_.push_back(Part{{}, parameter, offset});
      at = position + length;
    }
    pattern.parts_.push_back(Part{expanded.substr(at), 0, 0});
    // Where a number gains a digit, and the ends of the values a frame uses.
    constexpr std::array<long, 9> kSamples{0, 1, 9, 10, 24, 79, 99, 100, 254};
    Buffer buffer;
    std::string overflow;
    const auto matches = [&](long first, long second) {
      const char* sample = tiparm(raw.c_str(), first, second);
      return sample != nullptr && pattern.expand(first, second, buffer, overflow) == sample;
    };
    const bool two = raw.find("%p2") != std::string::npos;
    for (long value : kSamples) {
      if (!matches(value, 0)) return std::nullopt;
      if (two && (!matches(0, value) || !matches(value, value))) {
        return std::nullopt;
      }
    }
    return pattern;
  }

  // The expansion, into `buffer` as a rule, or into `overflow` when it is too long for it.
  using Buffer = std::array<char, 128>;
  std::string_view expand(long first, long second, Buffer& buffer, std::string& overflow) const {
    char* end = buffer.data();
    for (const Part& part : parts_) {
      const auto room = static_cast<std::size_t>(buffer.data() + buffer.size() - end);
      if (part.parameter == 0) {
        if (part.text.size() > room) return expand_long(first, second, overflow);
        end = std::copy(part.text.begin(), part.text.end(), end);
        continue;
      }
      const long value = (part.parameter == 1 ? first : second) + part.offset;
      const auto [next, error] = std::to_chars(end, buffer.data() + buffer.size(), value);
      if (error != std::errc()) return expand_long(first, second, overflow);
      end = next;
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  }

 private:
  struct Part {
    std::string text;
    int parameter = 0;  // 0 for text, else 1 or 2
    long offset = 0;
  };
  std::string_view expand_long(long first, long second, std::string& out) const {
    out.clear();
    for (const Part& part : parts_) {
      out += part.parameter == 0
                 ? part.text
                 : std::to_string((part.parameter == 1 ? first : second) + part.offset);
    }
    return out;
  }
  std::vector<Part> parts_;
};

// Fills in the parameters with tiparm and the padding as tputs would send it.
class Expander {
 public:
  Expander(const Source& source, const Padding& padding) : source_(source), padding_(padding) {}

  // A string without parameters: only its padding.
  std::string plain(const char* name) const { return pad(source_.string(name), padding_); }

  // The string for each index up to `last`, with the parameters `parameters(index)` gives;
  // a negative first parameter leaves that index empty.
  template <typename Parameters>
  Expansions table(const char* name, int last, Parameters parameters) const {
    const std::string raw(source_.string(name));
    Expansions result;
    if (raw.empty()) return result;
    const std::optional<NumberPattern> pattern = NumberPattern::of(raw);
    const bool padded = raw.find("$<") != std::string::npos;
    NumberPattern::Buffer buffer;
    std::string overflow;
    // Enough for most: a number takes no more room than its code in the raw string.
    result.reserve(static_cast<std::size_t>(last) + 1,
                   (static_cast<std::size_t>(last) + 1) * raw.size());
    for (int index = 0; index <= last; ++index) {
      const auto [first, second] = parameters(index);
      if (first < 0) {
        result.push_back({});
      } else if (pattern) {
        const std::string_view expanded = pattern->expand(first, second, buffer, overflow);
        if (padded) {
          result.push_back(pad(expanded, padding_));
        } else {
          result.push_back(expanded);
        }
      } else {
        const char* expanded = tiparm(raw.c_str(), first, second);
        result.push_back(expanded == nullptr ? std::string() : pad(expanded, padding_));
      }
    }
    return result;
  }

 private:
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

  caps.cup = expand.table("cup", kScreenRows * kScreenColumns, [](int index) {
    if (index < 1) return std::pair<long, long>(-1, 0);
    return std::pair<long, long>((index - 1) / kScreenColumns, (index - 1) % kScreenColumns);
  });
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
