#include "risk/projection.h"

#include <algorithm>

#include "numbers/single.h"
#include "risk/bands.h"

namespace cvrisk {

namespace {

// The lowest menu codes of the five alterable factors add up to this.
constexpr int kLowestAlterableSum = 3;

}  // namespace

float reducible_points(const RiskProfile& profile) {
  // Smoking first: the order of the additions decides the rounding of out-of-menu ratings.
  Extended sum = profile.rating(RiskFactor::Smoking);
  sum += profile.rating(RiskFactor::Weight);
  sum += profile.rating(RiskFactor::Exercise);
  sum += profile.rating(RiskFactor::Cholesterol);
  sum += profile.rating(RiskFactor::BloodPressure);
  sum -= kLowestAlterableSum;
  return store_single(sum, Location::StoreReduciblePoints);
}

float projected_score(float total, float reducible) {
  return store_single(Extended{total} - Extended{reducible}, Location::StoreProjectedScore);
}

std::string_view projection_wording(float projected) {
  // Below 25 this is the plain band test. A score of 25 or more needs ratings at the top of or
  // beyond their menus; it gets the wording of its own band, and the gravest one from 63 on,
  // where no band applies.
  return band_wording(std::min(classify_total(projected), RiskBand::UrgentDanger));
}

}  // namespace cvrisk
