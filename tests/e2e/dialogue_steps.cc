#include "e2e/dialogue_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cvrisk::e2e {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cvrisk-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> screen_with(const std::vector<PlacedText>& texts, int columns, int rows) {
  std::vector<std::string> screen(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(columns), ' '));
  for (const auto& t : texts) {
    screen[static_cast<std::size_t>(t.row - 1)].replace(static_cast<std::size_t>(t.column - 1),
                                                        t.text.size(), t.text);
  }
  return screen;
}

const std::vector<PlacedText> kTitle = {
    {8, 25, "CARDIOVASCULAR RISK CALCULATION"},
    {10, 19, "adapted from the Norvalen Heart Association"},
    {12, 30, "by Quillenbrook, M.D."},
    {22, 28, "Press any key to Continue"},
};

// Shown one row above where each line was placed: the last line end scrolled the screen.
const std::vector<PlacedText> kIntroduction = {
    {5, 16, "This program is an adaptation of a game produced by the"},
    {7, 16, "Norvalen Heart Association which calculates the risk of"},
    {9, 16, "a `CARDIOVASCULAR EVENT' ( Heart Attack or new Angina )"},
    {11, 16, "within the next seven years."},
    {15, 16, "Answer the questions which follow with the appropriate"},
    {17, 16, "numerical entries to evaluate YOUR RISK !"},
    {23, 30, "Press any key to Continue"},
};

const std::array<RatingScreenLayout, 8>& rating_screens() {
  static const std::array<RatingScreenLayout, 8> kScreens = {{
      {"ENTER AGE RATING",
       6,
       34,
       9,
       29,
       {"Age 10 - 20  *  Enter <1>", "Age 21 - 30  *  Enter <2>", "Age 31 - 40  *  Enter <3>",
        "Age 41 - 50  *  Enter <4>", "Age 51 - 60  *  Enter <6>", "Age 61 and over  *  Enter <8>"},
       21},
      {"ENTER HEREDITY RATING",
       6,
       32,
       9,
       15,
       {"No known history of heart disease * Enter <1>",
        "1 relative with cardiovascular disease over 60 * Enter <2>",
        "2 relatives with cardiovascular disease over 60 * Enter <3>",
        "1 relative with cardiovascular disease under 60 * Enter <4>",
        "2 relatives with cardiovascular disease under 60 * Enter <6>",
        "3 relatives with cardiovascular disease under 60 * Enter <7>"},
       21},
      {"ENTER WEIGHT RATING",
       7,
       33,
       10,
       23,
       {"More than 5 lbs. below standard weight * Enter <0>",
        "-5 to +5 lbs. standard weight * Enter <1>", "6 to 20 lbs. overweight * Enter <2>",
        "21 to 35 lbs. overweight * Enter <3>", "36 to 50 lbs. overweight * Enter <5>",
        "51 or more lbs. overweight * Enter <7>"},
       22},
      {"ENTER TOBACCO SMOKING RATING",
       7,
       27,
       10,
       25,
       {"Non-user * Enter <0>", "Cigar and/or pipe * Enter <1>",
        "10 cigarettes or less a day * Enter <2>", "20 cigarettes a day * Enter <4>",
        "30 cigarettes a day * Enter <6>", "40 cigarettes or more a day * Enter <10>"},
       22},
      {"ENTER EXERCISE RATING",
       7,
       34,
       10,
       15,
       {"Intensive occupational and recreational exertion * Enter <1>",
        "Moderate occupational and recreational exertion * Enter <2>",
        "Sedentary work and intense recreational exertion * Enter <3>",
        "Sedentary work and moderate recreational exertion * Enter <5>",
        "Sedentary work and light recreational exertion * Enter <6>",
        "Complete lack of all exercise * Enter <8>"},
       22},
      {"ENTER CHOLESTEROL RATING",
       7,
       31,
       10,
       25,
       {"Cholesterol below 180 mg. * Enter <1>", "Cholesterol 181-205 mg. * Enter <2>",
        "Cholesterol 206-230 mg. * Enter <3>", "Cholesterol 231-255 mg. * Enter <4>",
        "Cholesterol 256-280 mg. * Enter <5>", "Cholesterol 281 or more mg. * Enter <7>"},
       22},
      {"ENTER BLOOD PRESSURE RATING",
       7,
       29,
       10,
       28,
       {"100 upper reading * Enter <1>", "120 upper reading * Enter <2>",
        "140 upper reading * Enter <3>", "160 upper reading * Enter <4>",
        "180 upper reading * Enter <6>", "200 or over upper reading * Enter <8>"},
       22},
      {"ENTER SEX RATING",
       7,
       34,
       10,
       29,
       {"Female under 40 * Enter <1>", "Female 40-50 * Enter <2>", "Female over 50 * Enter <3>",
        "Male * Enter <5>", "Stocky male * Enter <6>", "Bald stocky male * Enter <7>"},
       22},
  }};
  return kScreens;
}

std::vector<PlacedText> rating_screen_texts(std::size_t index, std::string_view typed) {
  const auto& screen = rating_screens()[index];
  std::vector<PlacedText> texts = {{screen.heading_row, screen.heading_column, screen.heading}};
  for (std::size_t i = 0; i < screen.options.size(); ++i) {
    texts.push_back({screen.first_option_row + 2 * static_cast<int>(i), screen.option_column,
                     screen.options[i]});
  }
  texts.push_back({screen.answer_row, 40, "? " + std::string(typed)});
  return texts;
}

::testing::AssertionResult wait_for_title(PtySession& session) {
  if (auto r = session.wait_for_screen(screen_with(kTitle, session.columns(), session.rows()));
      !r) {
    return r;
  }
  return session.wait_for(
      [](const PtySession& s) { return s.cursor_row() == 23 && s.cursor_column() == 1; },
      "the cursor parked at row 23, column 1");
}

::testing::AssertionResult pass_opening(PtySession& session) {
  if (auto r = session.wait_for_text(8, 25, "CARDIOVASCULAR RISK CALCULATION"); !r) return r;
  session.send("x");
  if (auto r = session.wait_for_text(23, 30, "Press any key to Continue"); !r) return r;
  session.send("x");
  return session.wait_for_text(6, 34, "ENTER AGE RATING");
}

::testing::AssertionResult answer(PtySession& session, InputPlace place, std::string_view text) {
  if (auto r = session.wait_for_input(place.row, place.column); !r) return r;
  session.send(text);
  session.send(kEnter);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult answer_ratings(PtySession& session,
                                          const std::array<std::string, 8>& ratings) {
  for (std::size_t i = 0; i < ratings.size(); ++i) {
    const auto& screen = rating_screens()[i];
    auto r = session.wait_for(
        [&](const PtySession& s) {
          return s.text_at(screen.heading_row, screen.heading_column, screen.heading) &&
                 s.cursor_visible() && s.cursor_row() == screen.answer_row &&
                 s.cursor_column() == 42;
        },
        "the " + screen.heading + " screen's input");
    if (!r) return r;
    session.send(ratings[i]);
    session.send(kEnter);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult run_to_result(PtySession& session,
                                         const std::array<std::string, 8>& ratings) {
  if (auto r = pass_opening(session); !r) return r;
  if (auto r = answer_ratings(session, ratings); !r) return r;
  return session.wait_for_text(13, 31, "DO YOU WISH A TYPED REPORT ?");
}

}  // namespace cvrisk::e2e
