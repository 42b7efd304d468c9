#include "terminal/terminal_capabilities.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

constexpr char kEsc = '\x1b';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the control function at the start of `bytes`: a CSI sequence, another ESC
// sequence, or one byte.
std::size_t function_length(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != kEsc) return 1;
  std::size_t at = 1;
  if (bytes[1] == '[') {
    at = 2;
    while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x3f) ++at;
  } else {
    while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x2f) ++at;
  }
  return at < bytes.size() ? at + 1 : bytes.size();
}

// Splits `bytes` into its control functions.
std::vector<std::string_view> functions(std::string_view bytes) {
  std::vector<std::string_view> result;
  while (!bytes.empty()) {
    const std::size_t length = function_length(bytes);
    result.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return result;
}

// `clear` without its move home, when what is left is ED 2 (erase in display, all of it).
std::string erase_display_of(std::string_view clear, std::string_view home) {
  constexpr std::string_view kEraseAll = "\x1b[2J";
  for (std::string_view move : {home, std::string_view("\x1b[H")}) {
    if (move.empty() || clear.size() != move.size() + kEraseAll.size()) continue;
    if ((clear.starts_with(move) && clear.ends_with(kEraseAll)) ||
        (clear.starts_with(kEraseAll) && clear.ends_with(move))) {
      return std::string(kEraseAll);
    }
  }
  return {};
}

// SGR 0 out of `sgr0`, when `sgr0` holds one and nothing but control functions without
// padding; else all of `sgr0`.
std::string pen_reset_of(std::string_view sgr0) {
  std::string reset;
  for (std::string_view function : functions(sgr0)) {
    if (function[0] != kEsc && function[0] != '\x0e' && function[0] != '\x0f')
      return std::string(sgr0);
    if (!is_sgr(function) || !reset.empty()) continue;
    const std::string_view parameters = function.substr(2, function.size() - 3);
    if (parameters.empty()) {
      reset = function;
      continue;
    }
    std::size_t start = 0;
    while (start <= parameters.size()) {
      std::size_t end = parameters.find(';', start);
      if (end == std::string_view::npos) end = parameters.size();
      const std::string_view parameter = parameters.substr(start, end - start);
      if (parameter.empty() || parameter == "0") reset = "\x1b[m";
      start = end + 1;
    }
  }
  return reset.empty() ? std::string(sgr0) : reset;
}

// The private mode set in `cnorm` that undoes `civis` when that is one private mode reset.
std::string cursor_show_of(std::string_view civis, std::string_view cnorm) {
  if (cnorm.empty()) return {};
  if (civis.size() < 5 || !civis.starts_with("\x1b[?") || civis.back() != 'l') {
    return std::string(cnorm);
  }
  const std::string_view mode = civis.substr(3, civis.size() - 4);
  for (char c : mode) {
    if (!is_digit(c)) return std::string(cnorm);
  }
  for (std::string_view function : functions(cnorm)) {
    if (function.size() < 5 || !function.starts_with("\x1b[?") || function.back() != 'h') continue;
    std::string_view modes = function.substr(3, function.size() - 4);
    while (!modes.empty()) {
      const std::size_t end = std::min(modes.find(';'), modes.size());
      if (modes.substr(0, end) == mode) return "\x1b[?" + std::string(mode) + "h";
      modes.remove_prefix(std::min(end + 1, modes.size()));
    }
  }
  return std::string(cnorm);
}

}  // namespace

void TerminalCapabilities::derive() {
  erase_display = erase_display_of(clear, home);
  pen_reset = pen_reset_of(sgr0);
  cursor_show = cursor_show_of(civis, cnorm);
}

bool is_sgr(std::string_view bytes) {
  if (bytes.size() < 3 || bytes[0] != kEsc || bytes[1] != '[' || bytes.back() != 'm') return false;
  for (char c : bytes.substr(2, bytes.size() - 3)) {
    if (!is_digit(c) && c != ';') return false;
  }
  return true;
}

void append_padded(std::string& out, std::string_view expanded, const Padding& padding) {
  if (expanded.find('$') == std::string_view::npos) {
    out += expanded;
    return;
  }
  // As tputs: delays are kept without flow control when the line is at least the padding
  // speed (an absent one, -1, is always reached), or when mandatory.
  const bool normal_delay = !padding.xon && padding.pb != 0 && padding.baud >= padding.pb;
  constexpr long long kBitsPerCharacter = 9;
  // Far beyond any delay that the limit lets through, and far from overflowing.
  constexpr long long kLongestTenths = 100'000'000;
  std::size_t padded = 0;
  std::size_t at = 0;
  while (at < expanded.size()) {
    if (expanded[at] != '$') {
      out += expanded[at++];
      continue;
    }
    ++at;
    if (at >= expanded.size() || expanded[at] != '<') {
      out += '$';
      if (at < expanded.size()) out += expanded[at++];
      continue;
    }
    ++at;
    const std::string_view rest = expanded.substr(at);
    if ((rest.empty() || (!is_digit(rest[0]) && rest[0] != '.')) ||
        rest.find('>') == std::string_view::npos) {
      out += "$<";
      continue;
    }
    long long tenths = 0;
    while (at < expanded.size() && is_digit(expanded[at])) {
      tenths = std::min(tenths * 10 + (expanded[at++] - '0'), kLongestTenths);
    }
    tenths *= 10;
    if (at < expanded.size() && expanded[at] == '.') {
      ++at;
      if (at < expanded.size() && is_digit(expanded[at])) tenths += expanded[at++] - '0';
      while (at < expanded.size() && is_digit(expanded[at])) ++at;
    }
    bool mandatory = false;
    while (at < expanded.size() && (expanded[at] == '*' || expanded[at] == '/')) {
      if (expanded[at] == '/') mandatory = true;  // `*` multiplies by the lines affected: 1
      ++at;
    }
    if (tenths > 0 && (normal_delay || mandatory) && !padding.npc) {
      const long long count = tenths / 10 * padding.baud / (kBitsPerCharacter * 1000);
      const auto allowed = static_cast<long long>(kMostPadCharacters - padded);
      const auto characters = static_cast<std::size_t>(std::clamp(count, 0LL, allowed));
      out.append(characters, padding.pad);
      padded += characters;
    }
    // tputs steps over the byte that ends the delay, normally the '>'.
    if (at < expanded.size()) ++at;
  }
}

std::string pad(std::string_view expanded, const Padding& padding) {
  std::string out;
  append_padded(out, expanded, padding);
  return out;
}

namespace {

// Whether tiparm can expand `raw` with numbers alone, in bounded room: no string parameter
// (%s, %l) and no field wider than two digits.
bool takes_numbers_only(std::string_view raw) {
  std::size_t at = 0;
  const auto skip_digits = [&](std::size_t most) {
    std::size_t digits = 0;
    while (at < raw.size() && is_digit(raw[at])) {
      ++at;
      ++digits;
    }
    return digits <= most;
  };
  while (at < raw.size()) {
    if (raw[at++] != '%') continue;
    if (at >= raw.size()) return true;
    const char code = raw[at];
    if (code == '\'') {
      at += 3;  // a character constant: %'c'
    } else if (code == '{') {
      while (at < raw.size() && raw[at] != '}') ++at;
      ++at;
    } else if (code == 'p' || code == 'P' || code == 'g') {
      at += 2;
    } else if (code == 's' || code == 'l') {
      return false;
    } else if (code == ':' || code == '#' || code == ' ' || code == '.' || is_digit(code)) {
      // printf's form: [:]flags width [.precision] conversion
      if (code == ':') ++at;
      while (at < raw.size() &&
             (raw[at] == '-' || raw[at] == '+' || raw[at] == '#' || raw[at] == ' ')) {
        ++at;
      }
      if (!skip_digits(2)) return false;
      if (at < raw.size() && raw[at] == '.') {
        ++at;
        if (!skip_digits(2)) return false;
      }
      if (at >= raw.size() || raw[at] == 's') return false;
      ++at;
    } else {
      ++at;
    }
  }
  return true;
}

}  // namespace

ParameterString::ParameterString(std::string_view raw, const Padding& padding) : padding_(padding) {
  if (raw.empty() || !takes_numbers_only(raw)) return;
  raw_ = raw;
  // A string that never reads its second parameter costs the same whatever it is.
  second_read_ = raw_.find("%p2") != std::string::npos;
  costs_.fill(kUnsampled);
  // One sample says whether tiparm takes the string at all.
  costs_[index(0, 0)] = sample(index(0, 0));
  if (costs_[index(0, 0)] == kFailed) raw_.clear();
}

std::uint16_t ParameterString::sample(std::size_t at) const {
  // One value of each bucket.
  constexpr std::array<int, kBuckets> kSamples{1, 9, 10, 99, 100};
  // Kept, so that a frame that samples allocates nothing once a long string has been met.
  static std::string expanded;
  expanded.clear();
  if (!expand_with_tiparm(expanded, raw_, kSamples[at / kBuckets], kSamples[at % kBuckets],
                          padding_)) {
    return kFailed;
  }
  return static_cast<std::uint16_t>(std::min<std::size_t>(expanded.size(), kFailed - 1));
}

void ParameterString::append(std::string& out, int first, int second) const {
  if (!raw_.empty()) expand_with_tiparm(out, raw_, first, second, padding_);
}

std::string ParameterString::expand(int first, int second) const {
  std::string out;
  append(out, first, second);
  return out;
}

}  // namespace cvrisk
