#include "evaluation/result_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console/text_console.h"
#include "dialogue/error_stop.h"
#include "fakes/golden_screen.h"
#include "fakes/run_errors.h"
#include "fakes/scripted_terminal.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

using Ratings = std::array<Rating, kFactorCount>;  // in questionnaire order, Age first

RiskProfile profile_with(const Ratings& ratings) {
  RiskProfile profile;
  profile.ratings = ratings;
  return profile;
}

struct PlacedLine {
  int row;
  int column;
  std::string text;
};

// A screen that is blank but for these lines.
std::vector<std::string> screen_with(const std::vector<PlacedLine>& lines) {
  std::vector<std::string> rows(kScreenRows);
  for (const PlacedLine& line : lines) {
    rows[static_cast<std::size_t>(line.row - 1)] =
        std::string(static_cast<std::size_t>(line.column - 1), ' ') + line.text;
  }
  return rows;
}

const std::vector<PlacedLine> kRecheck = {
    {12, 31, "PLEASE RECHECK DATA ENTRIES!"},
    {20, 27, "Press any key to begin Recalculation"},
};

TEST(ShowResult, ResultLineOrRecheckScreenByTotal) {
  struct Case {
    Ratings ratings;
    float total;
    RiskBand band;
    std::vector<PlacedLine> lines;
  };
  const float just_below_16 = 16.0f - std::ldexp(1.0f, -20);
  const std::vector<Case> cases = {
      // The lowest menu codes.
      {{1, 1, 0, 0, 1, 1, 1, 1},
       6,
       RiskBand::BelowAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 6 > WHICH IS BELOW AVERAGE"}}},
      {{4, 2, 1, 2, 2.5f, 2, 2, 2},
       17.5f,
       RiskBand::BelowAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 17.5 > WHICH IS BELOW AVERAGE"}}},
      {{4, 2, 1, 2, 3, 2, 2, 2},
       18,
       RiskBand::GenerallyAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 18 > WHICH IS GENERALLY AVERAGE"}}},
      // 18 - 2^-20 lies halfway between two singles and is stored as 18.
      {{just_below_16, 2, 0, 0, 0, 0, 0, 0},
       18,
       RiskBand::GenerallyAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 18 > WHICH IS GENERALLY AVERAGE"}}},
      {{4, 2, 1, 4, 3, 3, 3, 4.5f},
       24.5f,
       RiskBand::GenerallyAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 24.5 > WHICH IS GENERALLY AVERAGE"}}},
      {{4, 2, 1, 4, 3, 3, 3, 5},
       25,
       RiskBand::Moderate,
       {{10, 17, "YOUR CARDIOVASCULAR RISK IS < 25 > WHICH IS MODERATE"}}},
      {{6, 3, 2, 4, 5, 3, 3, 5},
       31,
       RiskBand::Moderate,
       {{10, 17, "YOUR CARDIOVASCULAR RISK IS < 31 > WHICH IS MODERATE"}}},
      {{6, 3, 2, 4, 5, 3, 4, 5},
       32,
       RiskBand::DangerousLevel,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 32 > WHICH IS AT A DANGEROUS LEVEL"}}},
      {{6, 4, 3, 6, 5, 4, 6, 6},
       40,
       RiskBand::DangerousLevel,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 40 > WHICH IS AT A DANGEROUS LEVEL"}}},
      {{6, 4, 3, 6, 5, 4, 6, 7},
       41,
       RiskBand::UrgentDanger,
       {{10, 10, "YOUR CARDIOVASCULAR RISK IS < 41 > WHICH INDICATES AN URGENT DANGER"}}},
      // The highest menu codes.
      {{8, 7, 7, 10, 8, 7, 8, 7},
       62,
       RiskBand::UrgentDanger,
       {{10, 10, "YOUR CARDIOVASCULAR RISK IS < 62 > WHICH INDICATES AN URGENT DANGER"}}},
      {{8, 7, 7, 10, 8, 7, 8, 7.5f},
       62.5f,
       RiskBand::UrgentDanger,
       {{10, 10, "YOUR CARDIOVASCULAR RISK IS < 62.5 > WHICH INDICATES AN URGENT DANGER"}}},
      {{8, 7, 7, 10, 8, 7, 8, 8}, 63, RiskBand::OutOfRange, kRecheck},
      {{20, 7, 7, 10, 8, 7, 8, 7}, 74, RiskBand::OutOfRange, kRecheck},
      {{-1, -1, -1, -1, -1, -1, -1, -1},
       -8,
       RiskBand::BelowAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS <-8 > WHICH IS BELOW AVERAGE"}}},
      // The 19 characters of the number text fill columns 43 to 61, leaving no room for the
      // wording on row 10.
      {{4.1f, 2, 1, 2, 3, 3, 3, 2},
       20.1f,
       RiskBand::GenerallyAverage,
       {{10, 14, "YOUR CARDIOVASCULAR RISK IS < 20.10000038146973 "},
        {11, 1, "> WHICH IS GENERALLY AVERAGE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("total " + std::to_string(c.total));
    ScriptedTerminal terminal;
    terminal.type("x");
    TextConsole console(terminal);
    console.place_cursor(25, 80);  // wherever the previous screen left it
    RiskProfile profile = profile_with(c.ratings);

    EXPECT_EQ(show_result(console, profile), c.band);
    EXPECT_EQ(profile.total, c.total);
    EXPECT_TRUE(screen_is(console.screen(), screen_with(c.lines)));
    EXPECT_EQ(console.screen().cursor_row(), c.lines.back().row + 1);
    EXPECT_EQ(console.screen().cursor_column(), 1);
    EXPECT_FALSE(console.screen().cursor_visible());
    // Only the recheck screen waits for a key.
    EXPECT_EQ(terminal.keys_taken(), c.band == RiskBand::OutOfRange ? 1 : 0);
  }
}

TEST(ShowResult, OverflowingTotalStopsBeforeAnyResultLine) {
  ScriptedTerminal terminal;
  TextConsole console(terminal);
  RiskProfile profile = profile_with({1e38f, 1e38f, 1e38f, 1e38f, 1e38f, 1e38f, 1e38f, 1e38f});
  expect_run_error(kErrorOverflow, Location::StoreTotal, [&] { show_result(console, profile); });
  EXPECT_TRUE(screen_is(console.screen(), screen_with({})));
  EXPECT_EQ(console.screen().cursor_row(), 7);
  EXPECT_EQ(console.screen().cursor_column(), 1);
  stop_with_error(console, RunError(kErrorOverflow, Location::StoreTotal));
  EXPECT_TRUE(screen_is(console.screen(), screen_with({{8, 1, "Error 6  at pgm-ctr: 310 "}})));
}

// The sum keeps a 64-bit significand from Heredity to Sex, in that order, and is rounded to
// single precision only once.
TEST(TotalScore, AddsFromHeredityInExtendedPrecision) {
  struct Case {
    const char* what;
    Ratings ratings;
    float total;
  };
  const float two_to_64 = std::ldexp(1.0f, 64);
  const float two_to_60 = std::ldexp(1.0f, 60);
  const float two_to_minus_24 = std::ldexp(1.0f, -24);
  const std::vector<Case> cases = {
      // 2^64 + 1 is a tie in 64 bits and rounds to 2^64, so Heredity's 1 vanishes; added after
      // Age and Weight had cancelled, it would remain.
      {"Heredity first", {two_to_64, 1, -two_to_64, 0, 0, 0, 0, 0}, 0},
      // Exact in 64 bits, lost in 53.
      {"64-bit significand", {1, two_to_60, -two_to_60, 0, 0, 0, 0, 0}, 1},
      // Rounding to single after each addition would drop each 2^-24 in turn.
      {"one rounding",
       {two_to_minus_24, 1, two_to_minus_24, 0, 0, 0, 0, 0},
       1 + std::ldexp(1.0f, -23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RiskProfile profile = profile_with(c.ratings);
    EXPECT_EQ(total_score(profile), c.total);
    EXPECT_EQ(profile.total, c.total);
  }
}

}  // namespace
}  // namespace cvrisk
