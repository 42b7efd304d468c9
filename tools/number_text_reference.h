#pragma once

// An independent way to the text of a single-precision number, for the number text check and
// the end-to-end tests; it uses none of the program's code.
//
// The reference lets the C library do the decimal conversion: "%.0f" for whole numbers and
// "%.15e" for 16 significant digits, both exact and rounded to nearest with ties to even on
// the exact binary value (the float widens to double without change). Only the layout rules
// are applied here, by string editing.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cvrisk::check {

inline std::string reference_number_text(float value) {
  if (value == 0.0f) return " 0 ";
  const double magnitude = std::fabs(static_cast<double>(value));
  const std::string sign = std::signbit(value) ? "-" : " ";
  char buffer[512];
  if (magnitude == std::floor(magnitude) && magnitude < 1e16) {
    std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
    return sign + buffer + " ";
  }
  // d.ddddddddddddddde[+-]xx
  std::snprintf(buffer, sizeof buffer, "%.15e", magnitude);
  const std::string scientific = buffer;
  const std::size_t e = scientific.find('e');
  const std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
  const int exponent = std::atoi(scientific.c_str() + e + 1);

  std::string body;
  if (exponent >= 0 && exponent <= 15) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    body = digits.substr(0, whole) + "." + digits.substr(whole);
  } else if (exponent == -1) {
    body = "." + digits;
  } else {
    body = digits.substr(0, 1) + "." + digits.substr(1);
  }
  while (body.back() == '0') body.pop_back();
  if (body.back() == '.') body.pop_back();
  if (exponent < -1 || exponent > 15) {
    std::snprintf(buffer, sizeof buffer, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    body += buffer;
  }
  return sign + body + " ";
}

}  // namespace cvrisk::check
