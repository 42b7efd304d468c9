// The three yes/no questions, their exact-match rule, and the farewell.
#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

const PlacedText kAnotherLine1{11, 14, "DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?"};
const PlacedText kAnotherLine2{14, 31, "ENTER <YES> OR <NO>"};

// The text can be on the screen before the input starts, so the visible cursor at the answer's
// place is required as well; keys sent after this holds go to the right question.
bool at_name_entry(const PtySession& s) {
  return s.text_at(10, 14, "PLEASE ENTER <NAME>") && s.cursor_visible() &&
         s.cursor_row() == kNameAnswer.row && s.cursor_column() == kNameAnswer.column;
}

bool at_another_individual(const PtySession& s) {
  return s.text_at(11, 14, kAnotherLine1.text) && s.cursor_visible() &&
         s.cursor_row() == kAnotherAnswer.row && s.cursor_column() == kAnotherAnswer.column;
}

// Column 42 follows the "? " that starts in column 40, so this holds only while the answer is
// still empty: one typed character moves the cursor to 43.
bool at_age_screen(const PtySession& s) {
  return s.text_at(6, 34, "ENTER AGE RATING") && s.cursor_visible() && s.cursor_row() == 21 &&
         s.cursor_column() == 42;
}

bool at_farewell(const PtySession& s) { return s.text_at(22, 34, "HAVE A GOOD DAY !"); }

TEST(YesNo, NoAndNoSkipTheReportAndSayFarewell) {
  // Declared before the session and so destroyed after it: the folder stays while the program may
  // use the printer file.
  TempDir dir;
  const std::string printer = dir.file("printer");
  SessionOptions options;
  options.environment = {{"CVRISK_PRINTER", printer}};
  PtySession session(options);
  ASSERT_TRUE(run_to_result(session, kModerateRatings));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));

  // Straight to the another-individual question, on a cleared screen.
  ASSERT_TRUE(session.wait_for(at_another_individual, "the another-individual question"));
  // The predicate looks at one text and the cursor; comparing the whole screen shows that nothing
  // of the result or the report question is left.
  EXPECT_EQ(session.screen_rows(), screen_with({kAnotherLine1, kAnotherLine2, {14, 51, "? "}}));
  session.send("NO");
  session.send(kEnter);

  ASSERT_TRUE(session.wait_for_screen(screen_with(kFarewell)));
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(session.cursor_row(), 23);
  EXPECT_EQ(session.cursor_column(), 1);
  EXPECT_EQ(session.termios_now(), session.termios_before())
      << "before " << session.termios_before().describe() << "\nafter  "
      << session.termios_now().describe();
  EXPECT_TRUE(session.terminal_modes_restored());
  // The screen is left as it was: the farewell stays visible.
  EXPECT_TRUE(at_farewell(session));
  EXPECT_EQ(read_file(printer), "") << "nothing may be printed";
}

enum class Next { NameEntry, AnotherIndividual, AgeScreen, Farewell };

// The question is "report", "copy" or "another"; the test takes any other word for "another".
struct AnswerCase {
  const char* question;
  std::string answer;
  Next next;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase; without it a failed case would be shown as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.question << " question, answer \"" << c.answer << "\"";
}

class AnswerClasses : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerClasses, LeadWhereTheExactMatchRuleSays) {
  const auto& c = GetParam();
  SessionOptions options;
  options.environment = {{"CVRISK_PRINTER", "/dev/null"}};
  PtySession session(options);
  ASSERT_TRUE(run_to_result(session, kModerateRatings));
  // With a string_view the comparisons below compare characters; on the const char* they would
  // compare addresses.
  const std::string_view question = c.question;
  if (question == "report") {
    ASSERT_TRUE(answer(session, kReportAnswer, c.answer));
  } else {
    // The copy question comes after a report, so its cases must accept the report first; NO goes
    // straight to the another-individual question.
    ASSERT_TRUE(answer(session, kReportAnswer, question == "copy" ? "YES" : "NO"));
    if (question == "copy") {
      ASSERT_TRUE(answer(session, kNameAnswer, "A"));
      ASSERT_TRUE(session.wait_for_text(17, 14, "DO YOU WISH ANOTHER COPY OF THIS REPORT?"));
      ASSERT_TRUE(answer(session, kCopyAnswer, c.answer));
    } else {
      ASSERT_TRUE(session.wait_for(at_another_individual, "the another-individual question"));
      ASSERT_TRUE(answer(session, kAnotherAnswer, c.answer));
    }
  }
  switch (c.next) {
    case Next::NameEntry:
      EXPECT_TRUE(session.wait_for(at_name_entry, "the name entry"));
      break;
    case Next::AnotherIndividual:
      EXPECT_TRUE(session.wait_for(at_another_individual, "the another-individual question"));
      break;
    case Next::AgeScreen:
      EXPECT_TRUE(session.wait_for(at_age_screen, "the Age screen"));
      // substr(39) drops columns 1 to 39; the 41 left are the "? " in columns 40 and 41 and 39
      // blanks, so no rating of the previous individual remains on the line.
      EXPECT_EQ(session.row_text(21).substr(39), "? " + std::string(39, ' '));
      break;
    case Next::Farewell: {
      EXPECT_TRUE(session.wait_for(at_farewell, "the farewell"));
      auto end = session.wait_exit();
      EXPECT_TRUE(end.exited_with(0)) << end.describe();
      break;
    }
  }
}

// The cases also pin how a typed line becomes the answer that is compared: "  NO" and "  YES"
// match although blanks lead, "NO " and "YES " do not, "NO,YES" counts as NO, and quotes around
// YES are dropped. Case matters: "no" still leads to the name entry.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerClasses,
                         ::testing::Values(
                             // The report question reports on everything but exactly NO.
                             AnswerCase{"report", "NO", Next::AnotherIndividual},
                             AnswerCase{"report", "YES", Next::NameEntry},
                             AnswerCase{"report", "yes", Next::NameEntry},
                             AnswerCase{"report", "", Next::NameEntry},
                             AnswerCase{"report", "no", Next::NameEntry},
                             AnswerCase{"report", "NO ", Next::NameEntry},
                             AnswerCase{"report", "  NO", Next::AnotherIndividual},
                             AnswerCase{"report", "NO,YES", Next::AnotherIndividual},
                             // The two later questions act only on exactly YES.
                             AnswerCase{"copy", "yes", Next::AnotherIndividual},
                             AnswerCase{"copy", "", Next::AnotherIndividual},
                             AnswerCase{"another", "YES", Next::AgeScreen},
                             AnswerCase{"another", "  YES", Next::AgeScreen},
                             AnswerCase{"another", "\"YES\"", Next::AgeScreen},
                             AnswerCase{"another", "yes", Next::Farewell},
                             AnswerCase{"another", "YES ", Next::Farewell},
                             AnswerCase{"another", "", Next::Farewell}));

TEST(YesNo, AnotherIndividualStartsAFreshAnalysisWithoutTheOpening) {
  PtySession session;
  ASSERT_TRUE(run_to_result(session, kModerateRatings));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
  ASSERT_TRUE(answer(session, kAnotherAnswer, "YES"));
  // These eight ratings add up to 6, the risk expected below; points kept from the first
  // individual would change the number.
  ASSERT_TRUE(answer_ratings(session, {"1", "1", "0", "0", "1", "1", "1", "1"}));
  EXPECT_TRUE(
      session.wait_for_text(10, 14, "YOUR CARDIOVASCULAR RISK IS < 6 > WHICH IS BELOW AVERAGE"));
  // The title was drawn once only.
  const auto& out = session.output();
  auto first = out.find("by Quillenbrook");
  // Without this stop a title that was never drawn would pass: npos + 1 wraps to 0, and the second
  // search would find nothing either.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("by Quillenbrook", first + 1), std::string::npos);
}

}  // namespace
}  // namespace cvrisk::e2e
