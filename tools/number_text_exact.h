#pragma once

// An independent way to the text of a single-precision number, for the number text check: the
// exact decimal value worked out by hand in whole-number arithmetic, then rounded to 16
// digits. It uses none of the program's code and no library conversion.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace cvrisk::check {
namespace exact_arithmetic {

// An unsigned whole number wide enough for the largest single (below 2^128) and for the
// smallest fraction made whole (2^24 * 5^149, below 2^371); least significant limb first.
class WholeNumber {
 public:
  explicit WholeNumber(std::uint32_t value) : limbs_{value}, size_(value == 0 ? 0 : 1) {}

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_[size_++] = static_cast<std::uint32_t>(carry);
  }

  void shift_left(int bits) {
    for (; bits >= 31; bits -= 31) multiply(std::uint32_t{1} << 31);
    if (bits > 0) multiply(std::uint32_t{1} << bits);
  }

  // Divides in place and gives the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = size_; i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
    return static_cast<std::uint32_t>(remainder);
  }

  bool is_zero() const { return size_ == 0; }

 private:
  std::array<std::uint32_t, 13> limbs_;
  std::size_t size_;
};

// The exact decimal digits of a positive value, most significant first, and the number of
// them that stand after the decimal point.
struct ExactDecimal {
  std::array<char, 128> digits;
  std::size_t count = 0;
  int fraction_digits = 0;
};

inline ExactDecimal exact_decimal(std::uint32_t significand, int exponent) {
  // significand * 2^exponent; a negative exponent is made whole as significand * 5^k / 10^k.
  while (exponent < 0 && significand % 2 == 0) {
    significand /= 2;
    ++exponent;
  }
  WholeNumber whole(significand);
  ExactDecimal result;
  if (exponent >= 0) {
    whole.shift_left(exponent);
  } else {
    result.fraction_digits = -exponent;
    for (int k = -exponent; k > 0; k -= 13) {
      std::uint32_t power = 1;
      for (int i = 0; i < (k < 13 ? k : 13); ++i) power *= 5;
      whole.multiply(power);
    }
  }
  std::array<char, 128> reversed;
  std::size_t count = 0;
  while (!whole.is_zero()) {
    std::uint32_t chunk = whole.divide(1000000000);
    for (int i = 0; i < 9; ++i) {
      reversed[count++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  while (count > 0 && reversed[count - 1] == '0') --count;
  for (std::size_t i = 0; i < count; ++i) result.digits[i] = reversed[count - 1 - i];
  result.count = count;
  return result;
}

}  // namespace exact_arithmetic

inline std::string exact_number_text(float value) {
  constexpr std::size_t kSignificantDigits = 16;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const int biased_exponent = static_cast<int>((bits >> 23) & 0xFF);
  std::uint32_t significand = bits & 0x7FFFFF;
  if (biased_exponent == 0 && significand == 0) return " 0 ";
  int exponent = -149;
  if (biased_exponent != 0) {
    significand |= 0x800000;
    exponent = biased_exponent - 150;
  }

  const exact_arithmetic::ExactDecimal exact =
      exact_arithmetic::exact_decimal(significand, exponent);
  std::string text(1, negative ? '-' : ' ');
  if (exact.fraction_digits == 0 && exact.count <= kSignificantDigits) {
    text.append(exact.digits.data(), exact.count);
    text += ' ';
    return text;
  }

  // Round to 16 digits, to nearest, ties to even on the exact value.
  std::array<char, kSignificantDigits> digits;
  digits.fill('0');
  std::memcpy(digits.data(), exact.digits.data(),
              exact.count < kSignificantDigits ? exact.count : kSignificantDigits);
  // The decimal exponent of the first digit.
  int point_exponent = static_cast<int>(exact.count) - 1 - exact.fraction_digits;
  if (exact.count > kSignificantDigits) {
    const char first_dropped = exact.digits[kSignificantDigits];
    bool rest_nonzero = false;
    for (std::size_t i = kSignificantDigits + 1; i < exact.count; ++i) {
      rest_nonzero = rest_nonzero || exact.digits[i] != '0';
    }
    const bool last_odd = (digits[kSignificantDigits - 1] - '0') % 2 != 0;
    if (first_dropped > '5' || (first_dropped == '5' && (rest_nonzero || last_odd))) {
      std::size_t i = kSignificantDigits;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i > 0) {
        ++digits[i - 1];
      } else {
        digits[0] = '1';
        ++point_exponent;
      }
    }
  }

  std::size_t kept = kSignificantDigits;
  while (digits[kept - 1] == '0') --kept;
  if (point_exponent >= 0 && point_exponent < static_cast<int>(kSignificantDigits)) {
    const auto whole_digits = static_cast<std::size_t>(point_exponent) + 1;
    text.append(digits.data(), whole_digits);
    // Rounding may carry into a whole number.
    if (kept > whole_digits) {
      text += '.';
      text.append(digits.data() + whole_digits, kept - whole_digits);
    }
  } else if (point_exponent == -1) {
    text += '.';
    text.append(digits.data(), kept);
  } else {
    text += digits[0];
    if (kept > 1) {
      text += '.';
      text.append(digits.data() + 1, kept - 1);
    }
    const int magnitude = point_exponent < 0 ? -point_exponent : point_exponent;
    text += point_exponent < 0 ? "E-" : "E+";
    text += static_cast<char>('0' + magnitude / 100);
    text += static_cast<char>('0' + magnitude / 10 % 10);
    text += static_cast<char>('0' + magnitude % 10);
  }
  text += ' ';
  return text;
}

}  // namespace cvrisk::check
