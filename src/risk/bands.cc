#include "risk/bands.h"

#include <array>

namespace cvrisk {
namespace {

struct BandRow {
  RiskBand band;
  // Scores below this, and not below the previous row's limit, fall in the band.
  int limit;
  std::string_view wording;
};

constexpr std::array<BandRow, 5> kBands{{
    {RiskBand::BelowAverage, 18, "> WHICH IS BELOW AVERAGE"},
    {RiskBand::GenerallyAverage, 25, "> WHICH IS GENERALLY AVERAGE"},
    {RiskBand::Moderate, 32, "> WHICH IS MODERATE"},
    {RiskBand::DangerousLevel, 41, "> WHICH IS AT A DANGEROUS LEVEL"},
    {RiskBand::UrgentDanger, 63, "> WHICH INDICATES AN URGENT DANGER"},
}};

}  // namespace

RiskBand classify_total(float score) {
  for (const BandRow& row : kBands) {
    // Exact, no tolerance: a score equal to a limit belongs to the band above.
    if (score < static_cast<float>(row.limit)) return row.band;
  }
  return RiskBand::OutOfRange;
}

std::string_view band_wording(RiskBand band) {
  for (const BandRow& row : kBands) {
    if (row.band == band) return row.wording;
  }
  return {};  // OutOfRange has no wording
}

}  // namespace cvrisk
