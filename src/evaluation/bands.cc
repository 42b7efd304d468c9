#include "evaluation/bands.h"

#include <array>
#include <cstddef>

namespace cvrisk {
namespace {

// The upper limit of each band below OutOfRange, in band order.
constexpr std::array<int, 5> kBandLimits{18, 25, 32, 41, 63};

constexpr std::array<std::string_view, 5> kBandWordings{
    "> WHICH IS BELOW AVERAGE",        "> WHICH IS GENERALLY AVERAGE",       "> WHICH IS MODERATE",
    "> WHICH IS AT A DANGEROUS LEVEL", "> WHICH INDICATES AN URGENT DANGER",
};

}  // namespace

RiskBand classify_total(float score) {
  for (std::size_t i = 0; i < kBandLimits.size(); ++i) {
    // Exact, no tolerance: a score equal to a limit belongs to the band above.
    if (score < static_cast<float>(kBandLimits[i])) return static_cast<RiskBand>(i);
  }
  return RiskBand::OutOfRange;
}

std::string_view band_wording(RiskBand band) {
  if (band == RiskBand::OutOfRange) return {};
  return kBandWordings[static_cast<std::size_t>(band)];
}

}  // namespace cvrisk
