#include "risk/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "fakes/risk_profiles.h"
#include "fakes/run_errors.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

constexpr std::string_view kBelowAverage = "> WHICH IS BELOW AVERAGE";
constexpr std::string_view kGenerallyAverage = "> WHICH IS GENERALLY AVERAGE";
constexpr std::string_view kModerate = "> WHICH IS MODERATE";
constexpr std::string_view kDangerous = "> WHICH IS AT A DANGEROUS LEVEL";
constexpr std::string_view kUrgent = "> WHICH INDICATES AN URGENT DANGER";

TEST(Projection, ReduciblePointsProjectedScoreAndWording) {
  struct Case {
    RiskProfile profile;
    float reducible;
    float projected;
    std::string_view wording;
  };
  const Case cases[] = {
      // The five alterable factors at their lowest codes: nothing to gain.
      {profile_of(4, 2, 0, 0, 1, 1, 1, 5), 0, 14, kBelowAverage},
      // ... and at their highest codes.
      {profile_of(4, 2, 7, 10, 8, 7, 8, 5), 37, 14, kBelowAverage},
      {profile_of(1, 1, 3, 4, 3, 3, 3, 1), 13, 6, kBelowAverage},
      {profile_of(8, 6, 1, 4, 3, 3, 3, 7), 11, 24, kGenerallyAverage},
      {profile_of(4, 4, 1, 4, 3, 3, 3, 7), 11, 18, kGenerallyAverage},
      {profile_of(4, 3, 1, 4, 3, 3, 3, 7), 11, 17, kBelowAverage},
      // A Weight below its menu: negative points, a projected score above the total of 9.
      {profile_of(4, 2, -5, 0, 1, 1, 1, 5), -5, 14, kBelowAverage},
      // From 25 on, the wording of the projected score's own band; from 63 on, the gravest.
      {profile_of(8, 7, 1, 4, 3, 3, 3, 7), 11, 25, kModerate},
      {profile_of(25, 4, 1, 4, 3, 3, 3, 7), 11, 39, kDangerous},
      {profile_of(34, 4, 1, 4, 3, 3, 3, 7), 11, 48, kUrgent},
      {profile_of(60, 3, 1, 4, 3, 3, 3, 4), 11, 70, kUrgent},
      // Fractional ratings are summed as they are.
      {profile_of(4, 2, 0.5f, 0, 1, 1, 1, 5), 0.5f, 14, kBelowAverage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "total " << c.profile.total);
    const float reducible = reducible_points(c.profile);
    EXPECT_EQ(reducible, c.reducible);
    const float projected = projected_score(c.profile.total, reducible);
    EXPECT_EQ(projected, c.projected);
    EXPECT_EQ(projection_wording(projected), c.wording);
  }
}

TEST(Projection, ReduciblePointsAreSummedInOrderWithA64BitSignificand) {
  const float two_30 = std::ldexp(1.0f, 30);
  const float two_64 = std::ldexp(1.0f, 64);
  struct Case {
    float weight, smoking, exercise;
    float reducible;
  };
  const Case cases[] = {
      // 2^30 + 1 is exact with 64 bits, lost with 24.
      {1, two_30, -two_30, -2},
      // Smoking + Weight = 2^64 + 1 rounds to 2^64 (ties to even) before Exercise cancels it;
      // adding Exercise earlier, or the 3 first, gives -2.
      {1, two_64, -two_64, -3},
  };
  for (const Case& c : cases) {
    RiskProfile profile;
    profile.rating(RiskFactor::Weight) = c.weight;
    profile.rating(RiskFactor::Smoking) = c.smoking;
    profile.rating(RiskFactor::Exercise) = c.exercise;
    EXPECT_EQ(reducible_points(profile), c.reducible) << c.smoking;
  }
}

TEST(Projection, OverflowAtEachStoreIsRunError6) {
  const float max = std::numeric_limits<float>::max();
  RiskProfile profile;
  profile.rating(RiskFactor::Smoking) = max;
  profile.rating(RiskFactor::Cholesterol) = max;
  expect_run_error(kErrorOverflow, Location::StoreReduciblePoints,
                   [&] { reducible_points(profile); });
  expect_run_error(kErrorOverflow, Location::StoreProjectedScore,
                   [&] { projected_score(max, -max); });
}

}  // namespace
}  // namespace cvrisk
