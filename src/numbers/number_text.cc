#include "numbers/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvrisk {

std::string number_text(float value) {
  if (value == 0.0f) return " 0 ";
  std::string text(1, std::signbit(value) ? '-' : ' ');
  // A float widens to double without change; to_chars converts the exact binary value.
  const double magnitude = std::fabs(static_cast<double>(value));
  std::array<char, 32> buffer{};
  char* const first = buffer.data();
  char* const last = first + buffer.size();
  if (magnitude < 1e16 && magnitude == std::floor(magnitude)) {
    text.append(first, std::to_chars(first, last, static_cast<std::uint64_t>(magnitude)).ptr);
    text += ' ';
    return text;
  }

  // "d.ddddddddddddddde-XX": 16 significant digits, to nearest with ties to even.
  char* const end = std::to_chars(first, last, magnitude, std::chars_format::scientific, 15).ptr;
  const std::string_view scientific(first, static_cast<std::size_t>(end - first));
  const std::size_t e = scientific.find('e');
  const std::string_view exponent_digits = scientific.substr(e + 2);
  int exponent = 0;
  std::from_chars(exponent_digits.data(), end, exponent);
  if (scientific[e + 1] == '-') exponent = -exponent;

  // From 0.1 up to 1e16 the point moves to its place; otherwise it stays after the first digit
  // and an exponent follows.
  const bool plain = exponent >= -1 && exponent <= 15;
  std::string digits(scientific.substr(0, e));
  digits.erase(1, 1);
  digits.insert(plain ? static_cast<std::size_t>(exponent + 1) : 1, 1, '.');
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.back() == '.') digits.pop_back();
  text += digits;
  if (!plain) {
    text += 'E';
    text += scientific[e + 1];
    text.append(3 - exponent_digits.size(), '0');  // always three exponent digits
    text += exponent_digits;
  }
  text += ' ';
  return text;
}

}  // namespace cvrisk
