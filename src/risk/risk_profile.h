#pragma once

#include <array>
#include <cstddef>

namespace cvrisk {

// The rated factors, in questionnaire order.
enum class RiskFactor { Age, Heredity, Weight, Smoking, Exercise, Cholesterol, BloodPressure, Sex };
inline constexpr std::size_t kFactorCount = 8;

// A factor's value as typed, rounded to single precision; never range-checked.
using Rating = float;

// One individual's ratings and total; each analysis overwrites all of it.
struct RiskProfile {
  std::array<Rating, kFactorCount> ratings{};
  float total = 0;

  Rating& rating(RiskFactor factor) { return ratings[static_cast<std::size_t>(factor)]; }
  Rating rating(RiskFactor factor) const { return ratings[static_cast<std::size_t>(factor)]; }
};

}  // namespace cvrisk
