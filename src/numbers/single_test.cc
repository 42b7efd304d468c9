#include "numbers/single.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "fakes/run_errors.h"

namespace cvrisk {
namespace {

constexpr Location kWhere = Location::StoreAgeRating;

void expect_overflow(Extended value) {
  SCOPED_TRACE(static_cast<double>(value));
  expect_run_error(kErrorOverflow, kWhere, [&] { store_single(value, kWhere); });
}

TEST(StoreSingle, LargestSingleStoresAndTheHalfwayPointAboveOverflows) {
  // FLT_MAX has an odd last significand bit, so the halfway point to 2^128 rounds up to it.
  const Extended half_ulp = std::ldexp(1.0L, 103);
  for (Extended sign : {1.0L, -1.0L}) {
    EXPECT_EQ(store_single(sign * 3.4028235e38L, kWhere), sign * FLT_MAX);
    EXPECT_EQ(store_single(sign * (FLT_MAX + half_ulp - 1.0e20L), kWhere), sign * FLT_MAX);
    expect_overflow(sign * (FLT_MAX + half_ulp));
    expect_overflow(sign * 1.0e39L);
    expect_overflow(sign * std::numeric_limits<Extended>::infinity());
  }
  expect_overflow(std::numeric_limits<Extended>::quiet_NaN());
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
