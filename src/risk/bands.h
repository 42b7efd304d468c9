#pragma once

#include <string_view>

namespace cvrisk {

enum class RiskBand {
  BelowAverage,
  GenerallyAverage,
  Moderate,
  DangerousLevel,
  UrgentDanger,
  OutOfRange
};

// Begins the result line on the screen and the band line of the report; the total follows.
inline constexpr std::string_view kRiskIsPrefix = "YOUR CARDIOVASCULAR RISK IS <";

// The only place that decides a band: strict "less than" against 18, 25, 32, 41 and 63.
RiskBand classify_total(float score);
// The wording printed after a score, e.g. "> WHICH IS MODERATE". Precondition: not OutOfRange.
std::string_view band_wording(RiskBand band);

}  // namespace cvrisk
