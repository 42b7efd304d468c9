/*
 * Draws the rating screens from one constant table and stores what is typed on each into the risk
 * profile. The table fixes both the order of the questions and the layout, and one routine serves
 * every row of it: clear, heading, options, answer, store. A row also carries the error location
 * for its rating, so an overflow can be traced to its screen. Each answer is stored before the
 * next screen is drawn, and an exception ends the questionnaire at that point.
 */
#include "questionnaire/rating_screens.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "numbers/run_error.h"
#include "numbers/single.h"

namespace cvrisk {
namespace {

// Column of the "? " that read_line prints before the typing, so the typed text itself starts at
// column 42.
inline constexpr int kAnswerColumn = 40;
// A table row with more options does not compile, but one with fewer does: the missing entries
// become empty texts and print as lines of blanks.
inline constexpr std::size_t kOptionCount = 6;

struct RatingScreen {
  // Selects the profile entry that receives the answer, and on the Age screen also the resetting
  // of the colours.
  RiskFactor factor;
  // Handed to store_single with the parsed number, so that an overflow error names this rating and
  // not another.
  Location store_location;
  // Tied to answer_row: the heading stands on the row after these lines, the first option three
  // rows below it and the others two rows apart. With 5 blank lines that is heading 6, options 9
  // to 19, answer 21; with 6 everything moves down one row. Change both fields together.
  int blank_lines_above_heading;
  // Blanks, not a column: 33 of them put the first letter of the heading in column 34.
  int heading_blanks;
  std::string_view heading;
  int option_blanks;
  // Top to bottom; each shows its menu code between "<" and ">".
  std::array<std::string_view, kOptionCount> options;
  // Counted from 1 and always blank_lines_above_heading + 16 in the table, which leaves one empty
  // row under the last option.
  int answer_row;
};

// In questionnaire order. The Age lines alone have two blanks around the "*".
constexpr std::array<RatingScreen, kFactorCount> kRatingScreens{{
    {.factor = RiskFactor::Age,
     .store_location = Location::StoreAgeRating,
     .blank_lines_above_heading = 5,
     .heading_blanks = 33,
     .heading = "ENTER AGE RATING",
     .option_blanks = 28,
     .options =
         {
             "Age 10 - 20  *  Enter <1>",
             "Age 21 - 30  *  Enter <2>",
             "Age 31 - 40  *  Enter <3>",
             "Age 41 - 50  *  Enter <4>",
             "Age 51 - 60  *  Enter <6>",
             "Age 61 and over  *  Enter <8>",
         },
     .answer_row = 21},
    {.factor = RiskFactor::Heredity,
     .store_location = Location::StoreHeredityRating,
     .blank_lines_above_heading = 5,
     .heading_blanks = 31,
     .heading = "ENTER HEREDITY RATING",
     .option_blanks = 14,
     .options =
         {
             "No known history of heart disease * Enter <1>",
             "1 relative with cardiovascular disease over 60 * Enter <2>",
             "2 relatives with cardiovascular disease over 60 * Enter <3>",
             "1 relative with cardiovascular disease under 60 * Enter <4>",
             "2 relatives with cardiovascular disease under 60 * Enter <6>",
             "3 relatives with cardiovascular disease under 60 * Enter <7>",
         },
     .answer_row = 21},
    {.factor = RiskFactor::Weight,
     .store_location = Location::StoreWeightRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 32,
     .heading = "ENTER WEIGHT RATING",
     .option_blanks = 22,
     .options =
         {
             "More than 5 lbs. below standard weight * Enter <0>",
             "-5 to +5 lbs. standard weight * Enter <1>",
             "6 to 20 lbs. overweight * Enter <2>",
             "21 to 35 lbs. overweight * Enter <3>",
             "36 to 50 lbs. overweight * Enter <5>",
             "51 or more lbs. overweight * Enter <7>",
         },
     .answer_row = 22},
    {.factor = RiskFactor::Smoking,
     .store_location = Location::StoreSmokingRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 26,
     .heading = "ENTER TOBACCO SMOKING RATING",
     .option_blanks = 24,
     .options =
         {
             "Non-user * Enter <0>",
             "Cigar and/or pipe * Enter <1>",
             "10 cigarettes or less a day * Enter <2>",
             "20 cigarettes a day * Enter <4>",
             "30 cigarettes a day * Enter <6>",
             "40 cigarettes or more a day * Enter <10>",
         },
     .answer_row = 22},
    {.factor = RiskFactor::Exercise,
     .store_location = Location::StoreExerciseRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 33,
     .heading = "ENTER EXERCISE RATING",
     .option_blanks = 14,
     .options =
         {
             "Intensive occupational and recreational exertion * Enter <1>",
             "Moderate occupational and recreational exertion * Enter <2>",
             "Sedentary work and intense recreational exertion * Enter <3>",
             "Sedentary work and moderate recreational exertion * Enter <5>",
             "Sedentary work and light recreational exertion * Enter <6>",
             "Complete lack of all exercise * Enter <8>",
         },
     .answer_row = 22},
    {.factor = RiskFactor::Cholesterol,
     .store_location = Location::StoreCholesterolRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 30,
     .heading = "ENTER CHOLESTEROL RATING",
     .option_blanks = 24,
     .options =
         {
             "Cholesterol below 180 mg. * Enter <1>",
             "Cholesterol 181-205 mg. * Enter <2>",
             "Cholesterol 206-230 mg. * Enter <3>",
             "Cholesterol 231-255 mg. * Enter <4>",
             "Cholesterol 256-280 mg. * Enter <5>",
             "Cholesterol 281 or more mg. * Enter <7>",
         },
     .answer_row = 22},
    {.factor = RiskFactor::BloodPressure,
     .store_location = Location::StoreBloodPressureRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 28,
     .heading = "ENTER BLOOD PRESSURE RATING",
     .option_blanks = 27,
     .options =
         {
             "100 upper reading * Enter <1>",
             "120 upper reading * Enter <2>",
             "140 upper reading * Enter <3>",
             "160 upper reading * Enter <4>",
             "180 upper reading * Enter <6>",
             "200 or over upper reading * Enter <8>",
         },
     .answer_row = 22},
    {.factor = RiskFactor::Sex,
     .store_location = Location::StoreSexRating,
     .blank_lines_above_heading = 6,
     .heading_blanks = 33,
     .heading = "ENTER SEX RATING",
     .option_blanks = 28,
     .options =
         {
             "Female under 40 * Enter <1>",
             "Female 40-50 * Enter <2>",
             "Female over 50 * Enter <3>",
             "Male * Enter <5>",
             "Stocky male * Enter <6>",
             "Bald stocky male * Enter <7>",
         },
     .answer_row = 22},
}};

// Leading blanks and text go out as one item, so the fit test sees the whole line.
void print_indented(TextConsole& console, int blanks, std::string_view text) {
  // Parentheses are needed: with braces the two arguments would be taken as a list of characters.
  // The count must not be negative, since the cast would turn it into a huge length.
  std::string line(static_cast<std::string::size_type>(blanks), ' ');
  line += text;
  console.print_text(line);
}

// Runs one screen from clearing to storing. The options are printed relative to the cursor, which
// clear_screen must first have put at the top; only the answer is placed by row and column.
void ask_rating(TextConsole& console, const RatingScreen& screen, RiskProfile& profile) {
  console.clear_screen();
  // Every analysis starts on the Age screen, and sets the colours again there.
  if (screen.factor == RiskFactor::Age) console.set_colours(kNormalColours);
  for (int i = 0; i < screen.blank_lines_above_heading; ++i) console.end_line();
  print_indented(console, screen.heading_blanks, screen.heading);
  // The first call ends the heading line, the other two leave two empty rows before the options.
  console.end_line();
  console.end_line();
  console.end_line();
  for (std::size_t i = 0; i < screen.options.size(); ++i) {
    // One empty row between two options.
    if (i > 0) console.end_line();
    print_indented(console, screen.option_blanks, screen.options[i]);
    console.end_line();
  }
  // The last option's line end left the cursor one row higher, at 20 when the answer row is 21.
  console.place_cursor(screen.answer_row, kAnswerColumn);
  // Must come before parse_number_field, which takes its number from the line read here. An empty
  // line or one such as "abc" gives 0. By the time an overflow is raised the answer line has
  // already ended, and the profile entry keeps its old value.
  console.read_line();
  // Stored as typed: no test against the menu codes or the factor's range.
  profile.rating(screen.factor) = store_single(console.parse_number_field(), screen.store_location);
}

}  // namespace

// If a screen throws, the ratings before it are already in the profile and the later ones keep
// what they held. Only ratings are assigned here, not profile.total, which the report reads.
void run_questionnaire(TextConsole& console, RiskProfile& profile) {
  for (const RatingScreen& screen : kRatingScreens) ask_rating(console, screen, profile);
}

}  // namespace cvrisk
