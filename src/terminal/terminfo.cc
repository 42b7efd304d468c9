#include "terminal/terminfo.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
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

TerminalCapabilities capabilities_from(const Source& source, std::string name, int fd) {
  Padding padding;
  padding.xon = source.flag("xon");
  padding.pb = source.number("pb");
  padding.npc = source.flag("npc");
  const std::string_view pad_string = source.string("pad");
  padding.pad = pad_string.empty() ? '\0' : pad_string[0];
  padding.baud = output_baud(fd);
  const auto plain = [&](const char* key) { return pad(source.string(key), padding); };
  const auto with_parameters = [&](const char* key) {
    return ParameterString(source.string(key), padding);
  };

  TerminalCapabilities caps;
  caps.name = std::move(name);
  caps.am = source.flag("am");
  caps.xenl = source.flag("xenl");
  caps.bce = source.flag("bce");
  caps.colors = std::max(source.number("colors"), 0);

  caps.cup = with_parameters("cup");
  caps.hpa = with_parameters("hpa");
  caps.vpa = with_parameters("vpa");
  caps.cuf = with_parameters("cuf");
  caps.cub = with_parameters("cub");
  caps.cuu = with_parameters("cuu");
  caps.cud = with_parameters("cud");
  caps.cuf1 = plain("cuf1");
  caps.cub1 = plain("cub1");
  caps.cuu1 = plain("cuu1");
  caps.cud1 = plain("cud1");
  caps.cr = plain("cr");
  caps.home = plain("home");
  caps.ri = plain("ri");
  caps.ind = plain("ind");

  caps.ech = with_parameters("ech");
  caps.el = plain("el");
  caps.ed = plain("ed");
  caps.clear = plain("clear");

  caps.ich1 = plain("ich1");
  caps.ich = with_parameters("ich");
  caps.dch1 = plain("dch1");
  caps.dch = with_parameters("dch");
  caps.csr = with_parameters("csr");
  caps.indn = with_parameters("indn");

  caps.sgr0 = plain("sgr0");
  caps.setaf = with_parameters("setaf");
  caps.setab = with_parameters("setab");
  caps.bold = plain("bold");
  caps.rev = plain("rev");
  caps.blink = plain("blink");

  caps.civis = plain("civis");
  caps.cnorm = plain("cnorm");
  caps.smam = plain("smam");
  caps.rmam = plain("rmam");
  caps.derive();
  return caps;
}

}  // namespace

bool expand_with_tiparm(std::string& out, const std::string& raw, int first, int second,
                        const Padding& padding) {
  const char* expanded = tiparm(raw.c_str(), first, second);
  if (expanded == nullptr) return false;
  append_padded(out, expanded, padding);
  return true;
}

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
