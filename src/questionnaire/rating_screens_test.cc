#include "questionnaire/rating_screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "console/text_console.h"
#include "fakes/golden_screen.h"
#include "fakes/run_errors.h"
#include "fakes/scripted_terminal.h"
#include "golden/texts.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

class RatingScreensTest : public ::testing::Test {
 protected:
  // Answers the screens in order with `answers`, one line each. When the answers run out
  // before the Sex screen, the script ends and the console raises RunEnded while it waits
  // for typing, with that screen left on show.
  void answer(const std::vector<std::string>& answers) {
    for (const std::string& line : answers) terminal_.type(line).enter();
    run_questionnaire(console_, profile_);
  }
  void answer_until_waiting(const std::vector<std::string>& answers) {
    EXPECT_THROW(answer(answers), RunEnded);
  }

  ScriptedTerminal terminal_;
  TextConsole console_{terminal_};
  RiskProfile profile_;
};

TEST_F(RatingScreensTest, AgeScreenWaitingForTyping) {
  answer_until_waiting({});
  EXPECT_TRUE(screen_is(console_.screen(), golden::kRatingScreens[0]));
  EXPECT_EQ(console_.screen().cursor_row(), 21);
  EXPECT_EQ(console_.screen().cursor_column(), 42);
  EXPECT_TRUE(console_.screen().cursor_visible());
}

TEST_F(RatingScreensTest, WeightScreenWaitingForTyping) {
  answer_until_waiting({"1", "1"});
  EXPECT_TRUE(screen_is(console_.screen(), golden::kRatingScreens[2]));
  EXPECT_EQ(console_.screen().cursor_row(), 22);
  EXPECT_EQ(console_.screen().cursor_column(), 42);
}

// Each screen in turn, stopped by an overflowing answer: the whole screen with the answer, and
// its own error location, so that the error line tells which rating overflowed.
TEST_F(RatingScreensTest, EachScreenInQuestionnaireOrder) {
  const Location locations[] = {
      Location::StoreAgeRating,           Location::StoreHeredityRating,
      Location::StoreWeightRating,        Location::StoreSmokingRating,
      Location::StoreExerciseRating,      Location::StoreCholesterolRating,
      Location::StoreBloodPressureRating, Location::StoreSexRating,
  };
  for (std::size_t i = 0; i < std::size(locations); ++i) {
    SCOPED_TRACE("screen " + std::to_string(i + 1));
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RiskProfile profile;
    for (std::size_t answered = 0; answered < i; ++answered) terminal.type("1").enter();
    terminal.type("-1E39").enter();
    expect_run_error(kErrorOverflow, locations[i], [&] { run_questionnaire(console, profile); });
    const golden::ScreenRows& waiting = golden::kRatingScreens[i];
    std::vector<std::string> expected(waiting.begin(), waiting.end());
    expected[static_cast<std::size_t>(golden::answer_row(waiting) - 1)] += "-1E39";
    EXPECT_TRUE(screen_is(console.screen(), expected));
  }
}

TEST_F(RatingScreensTest, AllEightStoredInOrder) {
  answer({"4", "2", "1", "4", "3", "3", "3", "5"});
  EXPECT_EQ(profile_.ratings, (std::array<Rating, kFactorCount>{4, 2, 1, 4, 3, 3, 3, 5}));
  EXPECT_EQ(terminal_.keys_left(), 0u);
  EXPECT_FALSE(console_.screen().cursor_visible());
}

// Whatever is typed is stored, rounded to single precision, with no test against the menu.
TEST_F(RatingScreensTest, TypedAnswerIsStoredAsTyped) {
  struct Case {
    RiskFactor factor;
    std::string typed;
    Rating stored;
  };
  const std::vector<Case> cases = {
      {RiskFactor::Age, "5", 5},  // no Age option shows 5
      {RiskFactor::Smoking, "10", 10},
      {RiskFactor::Weight, "-2", -2},
      {RiskFactor::Sex, "2.5", 2.5f},
      {RiskFactor::Exercise, "", 0},  // the Exercise menu starts at 1
      {RiskFactor::Cholesterol, "abc", 0},
      {RiskFactor::Heredity, "4.1", 4.1f},
      // Rounds to the single 16 - 2^-20, not to 16.
      {RiskFactor::BloodPressure, "15.999999", 16.0f - std::ldexp(1.0f, -20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RiskProfile profile;
    profile.ratings.fill(99);  // each analysis overwrites the last one's ratings
    for (std::size_t i = 0; i < kFactorCount; ++i) {
      terminal.type(i == static_cast<std::size_t>(c.factor) ? c.typed : "1").enter();
    }
    run_questionnaire(console, profile);
    std::array<Rating, kFactorCount> expected;
    expected.fill(1);
    expected[static_cast<std::size_t>(c.factor)] = c.stored;
    EXPECT_EQ(profile.ratings, expected);
  }
}

TEST_F(RatingScreensTest, AgeScreenSetsTheColours) {
  console_.set_colours(1, 2, 3);
  answer_until_waiting({});
  EXPECT_EQ(console_.screen().attribute(), 7);
  EXPECT_EQ(console_.screen().border(), 0);
  EXPECT_EQ(console_.screen().cell(6, 34).attribute, 7);
}

TEST_F(RatingScreensTest, OverflowingRatingStopsRightAfterItsEnter) {
  terminal_.type("1E39").enter().type("1").enter();
  expect_run_error(kErrorOverflow, Location::StoreAgeRating,
                   [&] { run_questionnaire(console_, profile_); });
  // Still the Age screen, its answer line ended; the Heredity answer was never read.
  EXPECT_EQ(console_.screen().row_text(6).substr(33, 16), "ENTER AGE RATING");
  EXPECT_EQ(console_.screen().row_text(21).substr(39, 6), "? 1E39");
  EXPECT_EQ(console_.screen().cursor_row(), 22);
  EXPECT_EQ(console_.screen().cursor_column(), 1);
  EXPECT_EQ(terminal_.keys_left(), 2u);
}

}  // namespace
}  // namespace cvrisk
