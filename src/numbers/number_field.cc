/*
 * Turns one field of a typed line into an extended-precision number in a single left-to-right
 * scan. A Reader carries the scan position through blanks, then through either a whole number
 * marked by "&" or a decimal number, and the caller gets that position back to start on the next
 * field. Input that is malformed or out of range gives 0, but the characters accepted up to then
 * stay consumed.
 */
#include "numbers/number_field.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace cvrisk {
namespace {

// Eighteen digits stay below 2^63, so the 64-bit accumulator in read_decimal cannot wrap.
constexpr int kMaxDigits = 18;
constexpr int kMaxExponentWhileReading = 324;
constexpr int kMaxScale = 306;

// 10^n for n = 0..306, each the nearest value with a 64-bit significand. Repeated
// multiplication would round at every step; the library's decimal reading rounds once.
const std::array<Extended, kMaxScale + 1>& powers_of_ten() {
  static const std::array<Extended, kMaxScale + 1> powers = [] {
    std::array<Extended, kMaxScale + 1> table{};
    for (std::size_t n = 0; n <= kMaxScale; ++n) {
      const std::string text = "1e" + std::to_string(n);
      table[n] = std::strtold(text.c_str(), nullptr);
    }
    return table;
  }();
  return powers;
}

class Reader {
 public:
  Reader(std::string_view line, std::size_t position)
      : line_(line), at_(position < line.size() ? position : line.size()) {}

  // The '\0' at the end matches no digit, sign or letter, so the scanning loops stop there without
  // a bounds check.
  char peek() const { return at_ < line_.size() ? line_[at_] : '\0'; }
  void take() { ++at_; }
  bool take_if(char wanted) {
    if (peek() != wanted) return false;
    ++at_;
    return true;
  }
  void skip_blanks() {
    while (take_if(' ')) {
    }
  }
  std::size_t position() const { return at_; }

 private:
  std::string_view line_;
  std::size_t at_;
};

int digit_value(char c, int base) {
  int value = base;  // not a digit
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  // A digit too large for the base ends the number: "&18" is octal 1 with the 8 left unread.
  return value < base ? value : -1;
}

Extended read_based(Reader& in) {
  int base = 8;
  switch (in.peek()) {
    case 'H':
    case 'h':
      base = 16;
      in.take();
      break;
    case 'B':
    case 'b':
      base = 2;
      in.take();
      break;
    case 'O':
    case 'o':
    case 'Q':
    case 'q':
      in.take();
      break;
    default:
      break;
  }
  bool any_digit = false;
  bool too_big = false;
  std::uint32_t value = 0;
  for (int digit; (digit = digit_value(in.peek(), base)) >= 0; in.take()) {
    any_digit = true;
    // Before each step the value is at most 0xFFFF, so even 65535 * 16 + 15 fits in 32 bits. Once
    // it is too big, further digits are still consumed but no longer added.
    if (!too_big)
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    too_big = too_big || value > 0xFFFF;
  }
  if (!any_digit || too_big) return 0;
  // The 16 bits are read as two's complement, so FFFF gives -1 and 8000 gives -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

Extended read_decimal(Reader& in) {
  const bool negative = in.take_if('-');
  if (!negative) in.take_if('+');
  std::uint64_t digits = 0;
  int digit_count = 0;
  int fraction_digits = 0;
  bool point = false;
  for (;;) {
    const char c = in.peek();
    if (c >= '0' && c <= '9') {
      if (digit_count < kMaxDigits) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++digit_count;
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    in.take();
  }
  bool valid = digit_count >= 1 && digit_count <= kMaxDigits;

  int exponent = 0;
  const char letter = in.peek();
  // A lone point is enough to admit an exponent, so ".E5" is consumed whole and gives 0, while
  // "E5" stays unread.
  if ((digit_count > 0 || point) &&
      (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd')) {
    in.take();
    const bool exponent_negative = in.take_if('-');
    if (!exponent_negative) in.take_if('+');
    bool exponent_digit = false;
    for (char c = in.peek(); c >= '0' && c <= '9'; c = in.peek()) {
      exponent_digit = true;
      // Growth stops once the value passes 324, at 3249 at most, so a long exponent cannot
      // overflow the int and still fails the check below.
      if (exponent <= kMaxExponentWhileReading) exponent = exponent * 10 + (c - '0');
      in.take();
    }
    valid = valid && exponent_digit && exponent <= kMaxExponentWhileReading;
    if (exponent_negative) exponent = -exponent;
  }
  // "1.5E307" becomes 15 with scale 306 and is accepted, while "1E307" has scale 307 and gives 0.
  const int scale = exponent - fraction_digits;
  if (!valid || scale < -kMaxScale || scale > kMaxScale) return 0;

  // Below 10^18, so the conversion is exact.
  Extended value = static_cast<Extended>(digits);
  if (scale > 0) value *= powers_of_ten()[static_cast<std::size_t>(scale)];
  if (scale < 0) value /= powers_of_ten()[static_cast<std::size_t>(-scale)];
  return negative ? -value : value;
}

}  // namespace

Extended parse_number_field(std::string_view line, std::size_t& position) {
  Reader in(line, position);
  in.skip_blanks();
  const Extended value = in.take_if('&') ? read_based(in) : read_decimal(in);
  in.skip_blanks();
  // One comma only: in "5,," the second is left for the next call, which reads an empty field as
  // 0.
  if (in.take_if(',')) in.skip_blanks();
  position = in.position();
  return value;
}

}  // namespace cvrisk
