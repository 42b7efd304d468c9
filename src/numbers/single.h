#pragma once

#include <limits>

#include "numbers/run_error.h"

namespace cvrisk {

// Ratings are added with a 64-bit significand and rounded once when stored; computing in a
// narrower type would change results near the band thresholds.
static_assert(std::numeric_limits<long double>::digits == 64,
              "cvrisk needs long double with a 64-bit significand (x86-64 extended precision)");
using Extended = long double;

// Rounds to the nearest single-precision value, ties to even. A value whose rounded magnitude
// exceeds the largest finite single (or that is not a number) raises RunError 6 at `where`.
float store_single(Extended value, Location where);

}  // namespace cvrisk
