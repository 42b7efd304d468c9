// The eight rating screens, the result line and the recheck, and the overflow stops.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "number_text_reference.h"

namespace cvrisk::e2e {
namespace {

const std::vector<PlacedText> kReportQuestion = {
    {13, 31, "DO YOU WISH A TYPED REPORT ?"},
    {14, 31, "ENTER <YES> OR <NO>"},
    {16, 37, "? "},
};

const std::vector<PlacedText> kRecheck = {
    {12, 31, "PLEASE RECHECK DATA ENTRIES!"},
    {20, 27, "Press any key to begin Recalculation"},
};

TEST(Questionnaire, TheEightScreensAsTheUserSeesThem) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  for (std::size_t i = 0; i < 8; ++i) {
    const int row = rating_screens()[i].answer_row;
    SCOPED_TRACE(rating_screens()[i].heading);
    ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(i))));
    ASSERT_TRUE(session.wait_for_input(row, 42));
    session.send(kModerateRatings[i]);
    ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(i, kModerateRatings[i]))));
    EXPECT_TRUE(session.wait_for_input(row, 43));
    session.send(kEnter);
  }
  auto result = kReportQuestion;
  result.push_back({10, 17, std::string(kModerateResult)});
  EXPECT_TRUE(session.wait_for_screen(screen_with(result)));
  EXPECT_TRUE(session.wait_for_input(16, 39));
}

TEST(Questionnaire, EditingKeysChangeWhatIsStored) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  session.send("97\x7f");  // Backspace
  ASSERT_TRUE(session.wait_for_input(21, 43));
  EXPECT_TRUE(session.text_at(21, 40, "? 9 "));
  session.send("\x1b[D");  // Left arrow
  ASSERT_TRUE(session.wait_for_input(21, 42));
  session.send("4\r");  // Age 4

  ASSERT_TRUE(session.wait_for_text(6, 32, "ENTER HEREDITY RATING"));
  ASSERT_TRUE(session.wait_for_input(21, 42));
  session.send("777");
  ASSERT_TRUE(session.wait_for_input(21, 45));
  session.send("\x1b");  // Esc alone: the decoder waits briefly for more
  ASSERT_TRUE(session.wait_for_input(21, 42));
  EXPECT_TRUE(session.text_at(21, 40, "?     "));
  session.send("2\r");

  // A character beyond ASCII and a Tab are ignored.
  ASSERT_TRUE(session.wait_for_text(7, 33, "ENTER WEIGHT RATING"));
  ASSERT_TRUE(session.wait_for_input(22, 42));
  session.send("1\xc3\xa9\t2");  // the 2 shows that the keys before it were taken
  ASSERT_TRUE(session.wait_for_input(22, 44));
  EXPECT_TRUE(session.text_at(22, 40, "? 12 "));
  session.send("\x7f");
  ASSERT_TRUE(session.wait_for_input(22, 43));
  session.send(kEnter);

  for (std::size_t i = 3; i < 8; ++i) {
    ASSERT_TRUE(session.wait_for_text(rating_screens()[i].heading_row,
                                      rating_screens()[i].heading_column,
                                      rating_screens()[i].heading));
    ASSERT_TRUE(answer(session, {rating_screens()[i].answer_row, 42}, kModerateRatings[i]));
  }
  // Only the edited answers 4 and 2 give the moderate profile's total.
  EXPECT_TRUE(session.wait_for_text(10, 17, kModerateResult));
}

// Keys bunched into one write, as a quick typist over a link or a web terminal sends them:
// the Esc erases the 4, and the 3 after it is typed.
TEST(Questionnaire, EscTypedJustBeforeAKeyIsTakenWithThatKey) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  session.send("4\x1b\x33");  // 4, Esc, 3 in one write
  ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(0, "3"))));
  EXPECT_TRUE(session.wait_for_input(21, 43));
}

TEST(Questionnaire, LongAnswerStopsAt255CharactersAndScrollsTheScreen) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  ASSERT_TRUE(answer(session, {21, 42}, "4"));
  ASSERT_TRUE(answer(session, {21, 42}, "2"));
  ASSERT_TRUE(session.wait_for_text(7, 33, "ENTER WEIGHT RATING"));
  ASSERT_TRUE(session.wait_for_input(22, 42));

  // From row 22, column 42: 39 + 80 + 80 characters reach the end of row 24, whose wrap
  // scrolls the screen up one row; the last 56 of the 255 then stand on row 24.
  session.send(std::string(300, '1'));
  ASSERT_TRUE(session.wait_for_input(24, 57));
  auto shifted = [](std::vector<PlacedText> texts) {
    texts.pop_back();  // the answer line, given separately
    for (auto& t : texts) --t.row;
    return texts;
  };
  auto full = shifted(rating_screen_texts(2));
  full.push_back({21, 40, "? " + std::string(39, '1')});
  full.push_back({22, 1, std::string(80, '1')});
  full.push_back({23, 1, std::string(80, '1')});
  full.push_back({24, 1, std::string(56, '1')});
  EXPECT_TRUE(session.wait_for_screen(screen_with(full)));

  // Esc erases back across the rows to where the first character stood.
  session.send("\x1b");
  ASSERT_TRUE(session.wait_for_input(21, 42));
  auto empty = shifted(rating_screen_texts(2));
  empty.push_back({21, 40, "? "});
  EXPECT_TRUE(session.wait_for_screen(screen_with(empty)));
  session.send("3\r");
  for (std::size_t i = 3; i < 8; ++i) {
    ASSERT_TRUE(session.wait_for_text(rating_screens()[i].heading_row,
                                      rating_screens()[i].heading_column,
                                      rating_screens()[i].heading));
    ASSERT_TRUE(answer(session, {rating_screens()[i].answer_row, 42}, kModerateRatings[i]));
  }
  EXPECT_TRUE(
      session.wait_for_text(10, 17, "YOUR CARDIOVASCULAR RISK IS < 27 > WHICH IS MODERATE"));
}

// The reference that the rating tests below compare with, on the documented examples.
TEST(Questionnaire, ExpectedNumberTextAgreesWithTheDocumentedExamples) {
  EXPECT_EQ(check::reference_number_text(25), " 25 ");
  EXPECT_EQ(check::reference_number_text(-3), "-3 ");
  EXPECT_EQ(check::reference_number_text(0.5f), " .5 ");
  EXPECT_EQ(check::reference_number_text(-2.5f), "-2.5 ");
  EXPECT_EQ(check::reference_number_text(1.0f + 1.0f / 65536), " 1.000015258789062 ");
  EXPECT_EQ(check::reference_number_text(0.1f), " .1000000014901161 ");
  EXPECT_EQ(check::reference_number_text(0.0625f), " 6.25E-002 ");
  EXPECT_EQ(check::reference_number_text(1e16f), " 1.000000027256422E+016 ");
}

// What a set of typed ratings must show: the result line, or the recheck screen.
struct ExpectedResult {
  bool recheck = false;
  std::string row10, row11;
};

ExpectedResult expected_result(const std::array<std::string, 8>& typed) {
  std::array<float, 8> ratings;
  for (std::size_t i = 0; i < 8; ++i) {
    ratings[i] = static_cast<float>(std::strtold(typed[i].c_str(), nullptr));
  }
  // Heredity first, then the others in screen order, with a 64-bit significand throughout.
  long double sum = ratings[1];
  sum += ratings[0];
  for (std::size_t i = 2; i < 8; ++i) sum += ratings[i];
  const float total = static_cast<float>(sum);

  ExpectedResult result;
  int column;
  std::string wording;
  if (total < 18) {
    column = 14, wording = "> WHICH IS BELOW AVERAGE";
  } else if (total < 25) {
    column = 14, wording = "> WHICH IS GENERALLY AVERAGE";
  } else if (total < 32) {
    column = 17, wording = "> WHICH IS MODERATE";
  } else if (total < 41) {
    column = 14, wording = "> WHICH IS AT A DANGEROUS LEVEL";
  } else if (total < 63) {
    column = 10, wording = "> WHICH INDICATES AN URGENT DANGER";
  } else {
    result.recheck = true;
    return result;
  }
  std::string row10(80, ' '), row11(80, ' ');
  const std::string first = "YOUR CARDIOVASCULAR RISK IS <" + check::reference_number_text(total);
  row10.replace(static_cast<std::size_t>(column - 1), first.size(), first);
  const int after = column + static_cast<int>(first.size());
  if (after - 1 + static_cast<int>(wording.size()) > 80) {
    row11.replace(0, wording.size(), wording);  // does not fit: moves whole to the next row
  } else {
    row10.replace(static_cast<std::size_t>(after - 1), wording.size(), wording);
  }
  result.row10 = row10;
  result.row11 = row11;
  return result;
}

std::vector<std::array<std::string, 8>> result_cases() {
  std::vector<std::array<std::string, 8>> cases = {
      {"1", "1", "0", "0", "1", "1", "1", "1"},          // lowest codes: 6
      {"8", "7", "7", "10", "8", "7", "8", "7"},         // highest codes: 62
      {"4", "2", "1", "4", "3", "3", "3", "3"},          // 23
      {"4", "4", "1", "4", "3", "3", "3", "3"},          // 25 exactly
      {"8", "7", "7", "10", "8", "7", "8", "8"},         // 63 exactly: recheck
      {"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1"},  // -8
      {"15.999999", "2", "0", "0", "0", "0", "0", "0"},  // rounds up to 18 when stored
      {"4.1", "2", "1", "2", "3", "3", "3", "2"},        // long number text: wording on row 11
      {"2.5", "2", "1", "4", "3", "3", "1", "1"},        // 17.5
      {"", "abc", "5", "12abc", "1,5", "&H3", "2", "-0"},
      // Single precision holds 16777216 for the first: the sum is 0.5, not 1.5.
      {"16777217", "-16777216", "0.5", "0", "0", "0", "0", "0"},
      // The sum keeps more than single precision until it is stored: -33554430, where a
      // single-precision running sum would give -33554432.
      {"1", "-33554432", "1", "0", "0", "0", "0", "0"},
  };
  std::mt19937 random(20240611);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int n = 0; n < 10; ++n) {
    std::array<std::string, 8> typed;
    for (auto& t : typed) {
      char buffer[32];
      switch (pick(0, 11)) {
        case 0:
          std::snprintf(buffer, sizeof buffer, "%.2f", pick(-40, 60) / 4.0);
          break;
        case 1:
          std::snprintf(buffer, sizeof buffer, "%.1f", pick(-30, 90) / 10.0);
          break;
        case 2:
          std::snprintf(buffer, sizeof buffer, "%d",
                        pick(0, 1) == 0 ? pick(100, 100000000) : -pick(100, 100000000));
          break;
        case 3:
        case 4:
        case 5:
        case 6:
          std::snprintf(buffer, sizeof buffer, "%.2f", pick(-12, 40) / 8.0);
          break;
        default:
          std::snprintf(buffer, sizeof buffer, "%d", pick(-3, 12));
          break;
      }
      t = buffer;
    }
    cases.push_back(typed);
  }
  return cases;
}

TEST(Questionnaire, ResultLinesMatchAnIndependentComputation) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  for (const auto& typed : result_cases()) {
    std::string shown;
    for (const auto& t : typed) shown += "[" + t + "]";
    SCOPED_TRACE(shown);
    // The "&H3" case reads as 3 by the hexadecimal rule, "1,5" as 1, "12abc" as 12.
    auto for_expectation = typed;
    for (auto& t : for_expectation) {
      if (t == "&H3") t = "3";
    }
    const auto expected = expected_result(for_expectation);

    ASSERT_TRUE(answer_ratings(session, typed));
    ASSERT_TRUE(session.wait_for(
        [](const PtySession& s) {
          return s.text_at(13, 31, "DO YOU WISH A TYPED REPORT ?") ||
                 s.text_at(12, 31, "PLEASE RECHECK DATA ENTRIES!");
        },
        "the result or the recheck screen"));
    if (expected.recheck) {
      ASSERT_TRUE(session.wait_for_screen(screen_with(kRecheck)));
      session.send("x");
      continue;
    }
    ASSERT_TRUE(session.wait_for_input(16, 39));
    EXPECT_EQ(session.row_text(10), expected.row10);
    EXPECT_EQ(session.row_text(11), expected.row11);
    ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
    ASSERT_TRUE(answer(session, kAnotherAnswer, "YES"));
  }
}

TEST(Questionnaire, RecheckLeadsBackToAFreshAgeScreen) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  ASSERT_TRUE(answer_ratings(session, {"20", "7", "7", "10", "8", "7", "8", "7"}));  // 74
  ASSERT_TRUE(session.wait_for_screen(screen_with(kRecheck)));
  session.send("x");
  ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(0))));
  ASSERT_TRUE(session.wait_for_input(21, 42));
  // All eight are asked again, and this time the total is accepted.
  ASSERT_TRUE(answer_ratings(session, kModerateRatings));
  EXPECT_TRUE(session.wait_for_text(10, 17, kModerateResult));
}

TEST(Questionnaire, OverflowingAgeRatingStopsWithErrorSix) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  session.send("1E39\r");
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  auto texts = rating_screen_texts(0, "1E39");
  texts.push_back({23, 1, "Error 6  at pgm-ctr: 210 "});
  EXPECT_EQ(session.screen_rows(), screen_with(texts)) << session.dump();
  EXPECT_TRUE(session.cursor_visible());
  // The line end after the error line, for the shell's prompt.
  EXPECT_EQ(session.cursor_row(), 24);
  EXPECT_EQ(session.cursor_column(), 1);
  EXPECT_TRUE(session.terminal_modes_restored());
}

TEST(Questionnaire, OverflowingTotalStopsWithErrorSixBelowSixEmptyRows) {
  PtySession session;
  ASSERT_TRUE(pass_opening(session));
  ASSERT_TRUE(
      answer_ratings(session, {"1E38", "1E38", "1E38", "1E38", "1E38", "1E38", "1E38", "1E38"}));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(session.screen_rows(), screen_with({{8, 1, "Error 6  at pgm-ctr: 310 "}}))
      << session.dump();
}

}  // namespace
}  // namespace cvrisk::e2e
