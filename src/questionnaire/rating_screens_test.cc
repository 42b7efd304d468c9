#include "questionnaire/rating_screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console/run_error.h"
#include "console/text_console.h"
#include "fakes/golden_screen.h"
#include "fakes/scripted_terminal.h"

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
  EXPECT_TRUE(
      screen_is(console_.screen(), {
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "                                 ENTER AGE RATING",
                                       "",
                                       "",
                                       "                            Age 10 - 20  *  Enter <1>",
                                       "",
                                       "                            Age 21 - 30  *  Enter <2>",
                                       "",
                                       "                            Age 31 - 40  *  Enter <3>",
                                       "",
                                       "                            Age 41 - 50  *  Enter <4>",
                                       "",
                                       "                            Age 51 - 60  *  Enter <6>",
                                       "",
                                       "                            Age 61 and over  *  Enter <8>",
                                       "",
                                       "                                       ? ",
                                       "",
                                       "",
                                       "",
                                       "",
                                   }));
  EXPECT_EQ(console_.screen().cursor_row(), 21);
  EXPECT_EQ(console_.screen().cursor_column(), 42);
  EXPECT_TRUE(console_.screen().cursor_visible());
}

TEST_F(RatingScreensTest, WeightScreenWaitingForTyping) {
  answer_until_waiting({"1", "1"});
  EXPECT_TRUE(
      screen_is(console_.screen(),
                {
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "                                ENTER WEIGHT RATING",
                    "",
                    "",
                    "                      More than 5 lbs. below standard weight * Enter <0>",
                    "",
                    "                      -5 to +5 lbs. standard weight * Enter <1>",
                    "",
                    "                      6 to 20 lbs. overweight * Enter <2>",
                    "",
                    "                      21 to 35 lbs. overweight * Enter <3>",
                    "",
                    "                      36 to 50 lbs. overweight * Enter <5>",
                    "",
                    "                      51 or more lbs. overweight * Enter <7>",
                    "",
                    "                                       ? ",
                    "",
                    "",
                    "",
                }));
  EXPECT_EQ(console_.screen().cursor_row(), 22);
  EXPECT_EQ(console_.screen().cursor_column(), 42);
}

// Each screen in turn, stopped by an overflowing answer: its heading row and text, its first
// and last option lines, where its "? " stands, and its own error location, so that the error
// line tells which rating overflowed.
TEST_F(RatingScreensTest, EachScreenInQuestionnaireOrder) {
  struct Case {
    int heading_row;
    std::string heading;
    std::string first_option;
    std::string last_option;
    int answer_row;
    Location location;
  };
  const std::vector<Case> cases = {
      {6, "                                 ENTER AGE RATING",
       "                            Age 10 - 20  *  Enter <1>",
       "                            Age 61 and over  *  Enter <8>", 21, Location::kStoreAgeRating},
      {6, "                               ENTER HEREDITY RATING",
       "              No known history of heart disease * Enter <1>",
       "              3 relatives with cardiovascular disease under 60 * Enter <7>", 21,
       Location::kStoreHeredityRating},
      {7, "                                ENTER WEIGHT RATING",
       "                      More than 5 lbs. below standard weight * Enter <0>",
       "                      51 or more lbs. overweight * Enter <7>", 22,
       Location::kStoreWeightRating},
      {7, "                          ENTER TOBACCO SMOKING RATING",
       "                        Non-user * Enter <0>",
       "                        40 cigarettes or more a day * Enter <10>", 22,
       Location::kStoreSmokingRating},
      {7, "                                 ENTER EXERCISE RATING",
       "              Intensive occupational and recreational exertion * Enter <1>",
       "              Complete lack of all exercise * Enter <8>", 22,
       Location::kStoreExerciseRating},
      {7, "                              ENTER CHOLESTEROL RATING",
       "                        Cholesterol below 180 mg. * Enter <1>",
       "                        Cholesterol 281 or more mg. * Enter <7>", 22,
       Location::kStoreCholesterolRating},
      {7, "                            ENTER BLOOD PRESSURE RATING",
       "                           100 upper reading * Enter <1>",
       "                           200 or over upper reading * Enter <8>", 22,
       Location::kStoreBloodPressureRating},
      {7, "                                 ENTER SEX RATING",
       "                            Female under 40 * Enter <1>",
       "                            Bald stocky male * Enter <7>", 22, Location::kStoreSexRating},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("screen " + std::to_string(i + 1));
    const Case& c = cases[i];
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    RiskProfile profile;
    for (std::size_t answered = 0; answered < i; ++answered) terminal.type("1").enter();
    terminal.type("-1E39").enter();
    try {
      run_questionnaire(console, profile);
      ADD_FAILURE() << "no RunError";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), kErrorOverflow);
      EXPECT_EQ(error.location(), static_cast<int>(c.location));
    }
    const Screen& screen = console.screen();
    auto padded = [](std::string text) {
      text.resize(kScreenColumns, ' ');
      return text;
    };
    EXPECT_EQ(screen.row_text(c.heading_row), padded(c.heading));
    EXPECT_EQ(screen.row_text(c.heading_row + 3), padded(c.first_option));
    EXPECT_EQ(screen.row_text(c.heading_row + 13), padded(c.last_option));
    EXPECT_EQ(screen.row_text(c.answer_row), padded(std::string(39, ' ') + "? -1E39"));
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
  try {
    run_questionnaire(console_, profile_);
    FAIL() << "no RunError";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kErrorOverflow);
    EXPECT_EQ(error.location(), static_cast<int>(Location::kStoreAgeRating));
  }
  // Still the Age screen, its answer line ended; the Heredity answer was never read.
  EXPECT_EQ(console_.screen().row_text(6).substr(33, 16), "ENTER AGE RATING");
  EXPECT_EQ(console_.screen().row_text(21).substr(39, 6), "? 1E39");
  EXPECT_EQ(console_.screen().cursor_row(), 22);
  EXPECT_EQ(console_.screen().cursor_column(), 1);
  EXPECT_EQ(terminal_.keys_left(), 2u);
}

}  // namespace
}  // namespace cvrisk
