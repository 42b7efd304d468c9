#pragma once

#include <string_view>

#include "risk/risk_profile.h"

namespace cvrisk {

struct ReductionProjection {
  float reducible_points = 0;
  float projected_score = 0;
  std::string_view projected_wording;
};

// Smoking + Weight + Exercise + Cholesterol + BloodPressure - 3, stored once (RunError 6).
float reducible_points(const RiskProfile& profile);
// total - reducible points, stored once (RunError 6).
float projected_score(float total, float reducible);
// The band wording of the projected score.
std::string_view projection_wording(float projected);

}  // namespace cvrisk
