#include "console/single.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace cvrisk {
namespace {

constexpr Location kWhere = Location::kStoreAgeRating;

int overflow_location(Extended value) {
  try {
    store_single(value, kWhere);
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kErrorOverflow);
    return error.location();
  }
  return -1;
}

TEST(StoreSingle, LargestSingleStoresAndTheHalfwayPointAboveOverflows) {
  // FLT_MAX has an odd last significand bit, so the halfway point to 2^128 rounds up to it.
  const Extended half_ulp = std::ldexp(1.0L, 103);
  for (Extended sign : {1.0L, -1.0L}) {
    EXPECT_EQ(store_single(sign * 3.4028235e38L, kWhere), sign * FLT_MAX);
    EXPECT_EQ(store_single(sign * (FLT_MAX + half_ulp - 1.0e20L), kWhere), sign * FLT_MAX);
    EXPECT_EQ(overflow_location(sign * (FLT_MAX + half_ulp)), static_cast<int>(kWhere));
    EXPECT_EQ(overflow_location(sign * 1.0e39L), static_cast<int>(kWhere));
    EXPECT_EQ(overflow_location(sign * std::numeric_limits<Extended>::infinity()),
              static_cast<int>(kWhere));
  }
  EXPECT_EQ(overflow_location(std::numeric_limits<Extended>::quiet_NaN()),
            static_cast<int>(kWhere));
}

TEST(StoreSingle, RoundsTheExtendedSumOnceTiesToEven) {
  // 16 - 2^-20 + 2 is exact with 64 bits; as a single it lies halfway between 18 - 2^-20 and
  // 18, and 18 has the even significand.
  const Extended sum = (16.0L - std::ldexp(1.0L, -20)) + 2.0L;
  EXPECT_EQ(store_single(sum, kWhere), 18.0f);
  // A hair below that halfway point rounds down: one rounding, not two.
  EXPECT_EQ(store_single(sum - std::ldexp(1.0L, -40), kWhere), 18.0f - std::ldexp(1.0f, -19));
  // A tie whose upper neighbour is even rounds up.
  EXPECT_EQ(store_single(17.0L + std::ldexp(1.0L, -19) + std::ldexp(1.0L, -20), kWhere),
            17.0f + std::ldexp(1.0f, -18));
  EXPECT_EQ(store_single(1.0L / 10, kWhere), 0.1f);
  EXPECT_TRUE(std::signbit(store_single(-0.0L, kWhere)));
}

}  // namespace
}  // namespace cvrisk
