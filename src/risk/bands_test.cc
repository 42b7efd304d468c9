#include "risk/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cvrisk {
namespace {

// The next single below each threshold stays in the lower band: no tolerance, no rounding of
// the score before the test.
TEST(ClassifyTotal, NextSingleBelowEachThreshold) {
  struct Case {
    float threshold;
    RiskBand below;
    RiskBand at;
  };
  const Case cases[] = {
      {18, RiskBand::BelowAverage, RiskBand::GenerallyAverage},
      {25, RiskBand::GenerallyAverage, RiskBand::Moderate},
      {32, RiskBand::Moderate, RiskBand::DangerousLevel},
      {41, RiskBand::DangerousLevel, RiskBand::UrgentDanger},
      {63, RiskBand::UrgentDanger, RiskBand::OutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    EXPECT_EQ(classify_total(std::nextafter(c.threshold, 0.0f)), c.below);
    EXPECT_EQ(classify_total(c.threshold), c.at);
  }
  EXPECT_EQ(classify_total(std::numeric_limits<float>::lowest()), RiskBand::BelowAverage);
  EXPECT_EQ(classify_total(std::numeric_limits<float>::max()), RiskBand::OutOfRange);
}

}  // namespace
}  // namespace cvrisk
