#include "numbers/single.h"

#include <cmath>

namespace cvrisk {

float store_single(Extended value, Location where) {
  // The conversion rounds once, to nearest with ties to even (the default rounding mode); a
  // value at or beyond the halfway point above the largest single comes out infinite.
  const float stored = static_cast<float>(value);
  if (std::isnan(value) || std::isinf(stored)) throw RunError(kErrorOverflow, where);
  return stored;
}

}  // namespace cvrisk
