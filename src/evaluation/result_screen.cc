#include "evaluation/result_screen.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "numbers/run_error.h"
#include "numbers/single.h"

namespace cvrisk {
namespace {

inline constexpr int kBlankLinesAboveResult = 6;
inline constexpr int kResultRow = 10;
// Where the result line starts, per band below OutOfRange.
constexpr std::array<int, 5> kResultColumns{14, 14, 17, 14, 10};

constexpr std::array<PlacedText, 2> kRecheckScreen{{
    {12, 31, "PLEASE RECHECK DATA ENTRIES!"},
    {20, 27, "Press any key to begin Recalculation"},
}};

// Added to Heredity, which is loaded first, in questionnaire order.
constexpr std::array<RiskFactor, kFactorCount - 1> kAddedAfterHeredity{
    RiskFactor::Age,         RiskFactor::Weight,        RiskFactor::Smoking, RiskFactor::Exercise,
    RiskFactor::Cholesterol, RiskFactor::BloodPressure, RiskFactor::Sex,
};

}  // namespace

float total_score(RiskProfile& profile) {
  // The order matters: the partial sums keep 64 bits, so which rating comes first can change
  // the rounding of the stored total.
  Extended sum = profile.rating(RiskFactor::Heredity);
  for (RiskFactor factor : kAddedAfterHeredity) sum += profile.rating(factor);
  profile.total = store_single(sum, Location::StoreTotal);
  return profile.total;
}

RiskBand show_result(TextConsole& console, RiskProfile& profile) {
  console.clear_screen();
  for (int i = 0; i < kBlankLinesAboveResult; ++i) console.end_line();
  const float total = total_score(profile);
  const RiskBand band = classify_total(total);
  if (band == RiskBand::OutOfRange) {
    for (const PlacedText& line : kRecheckScreen) console.print_line_at(line);
    console.wait_for_key();
    return band;
  }
  console.place_cursor(kResultRow, kResultColumns[static_cast<std::size_t>(band)]);
  console.print_text(kRiskIsPrefix);
  console.print_number(total);
  console.print_text(band_wording(band));
  console.end_line();
  return band;
}

}  // namespace cvrisk
