/*
 * Runs the real driver and console against fake stages and a scripted keyboard, then judges each
 * run by the order of stage calls and by what stands on the screen. A test first queues its
 * answers and sets up bands or a throw, then calls run_and_log once, since the driver reads
 * everything within that call. The fakes draw a little, save copies of the screen at moments that
 * later output would wipe, and log their names, so a wrong turn in the driver shows up as a
 * different log string.
 */
#include "dialogue/dialogue_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/text_console.h"
#include "fakes/golden_screen.h"
#include "fakes/scripted_terminal.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

// Written out again because the driver's own constant is local to its source file; a change of
// wording there makes "farewell" vanish from the logs here.
constexpr const char* kFarewell = "HAVE A GOOD DAY !";

// Drives the driver with fake stages that draw a little, record their calls and can be told to
// throw; the answers to the questions come from the scripted keyboard.
struct Harness {
  void answer(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) terminal.type(line).enter();
  }

  // The stage calls joined by blanks, with "farewell" added when the farewell line stands on the
  // screen at the end.
  std::string run_and_log() {
    // The status is 0 even when a stage throws, because the driver handles those exceptions
    // itself. EXPECT rather than ASSERT lets the log still be built and returned.
    EXPECT_EQ(DialogueDriver(console, fake_stages()).run(), 0);
    std::string log;
    for (const std::string& call : calls) log += (log.empty() ? "" : " ") + call;
    // The driver puts this line at row 22, column 34; columns count from 1, so it starts at offset
    // 33 and is 17 characters long.
    if (console.screen().row_text(22).substr(33, 17) == kFarewell) log += " farewell";
    return log;
  }

  // The lambdas capture this, so the harness must outlive the driver and stay where it is; the
  // temporary driver in run_and_log meets both conditions.
  DialogueStages fake_stages() {
    return DialogueStages{
        .show_opening_screens = [this] { stage("opening"); },
        .run_questionnaire =
            [this](RiskProfile&) {
              console.clear_screen();
              draw(21, 1, "RATING");
              stage("questionnaire");
            },
        .show_result =
            [this](RiskProfile&) {
              console.clear_screen();
              draw(10, 17, "RESULT");
              stage("result");
              // With no band queued the result is in range, so the driver goes on to the report
              // question.
              if (bands.empty()) return RiskBand::Moderate;
              RiskBand band = bands.front();
              bands.pop_front();
              return band;
            },
        .prepare_report =
            [this] {
              // Taken before the clear, as this is the last moment when the result screen still
              // shows the report question and its answer.
              at_name_entry = console.screen();
              console.clear_screen();
              draw(5, 1, "NAME ENTRY");
              stage("name");
              // Each report takes the next name, so BOB in a log proves the name was asked for
              // again. A fourth report makes at() throw instead of reading past the end.
              return names.at(names_given++);
            },
        .print_report_copy =
            [this](const RiskProfile&, const std::string& name) {
              // Saved before the stage is logged, so the entry exists even if this stage throws.
              // Entry 0 precedes any copy question; entry 2 shows the screen after two of them.
              copy_screens.push_back(console.screen());
              stage("copy:" + name);
            },
    };
  }

  void draw(int row, int column, const char* text) {
    console.place_cursor(row, column);
    console.print_text(text);
    // Ending the line leaves the cursor at the start of the next row, which decides where an error
    // line lands later.
    console.end_line();
  }

  void stage(const std::string& name) {
    // Logged before any throw, so the failing stage is the last name in the log. A copy must be
    // matched with its name included, as in "copy:ANN".
    calls.push_back(name);
    if (name == throw_in) {
      before_throw = console.screen();
      thrower();
    }
  }

  // Must stay ahead of console, which is initialised from it; members are built in order of
  // declaration.
  ScriptedTerminal terminal;
  TextConsole console{terminal};
  // What the fakes do and what they saw.
  std::vector<std::string> calls;
  std::deque<RiskBand> bands;
  std::vector<std::string> names = {"ANN", "BOB", "CID"};
  std::size_t names_given = 0;
  std::string throw_in;
  // Set together with throw_in: calling an empty std::function throws bad_function_call, which the
  // driver does not catch.
  std::function<void()> thrower;
  std::optional<Screen> before_throw;
  std::optional<Screen> at_name_entry;
  std::vector<Screen> copy_screens;
};

TEST(DialogueDriverTest, AnswersDecideTheStages) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // in the order the questions are asked
    std::vector<RiskBand> bands;       // Moderate once these are used up
    const char* log;
  };
  // In "blanks before YES" the six answers mean: report, second copy, no more copies, another
  // individual, no report, farewell. A lower-case "yes" gives a report but no second copy and no
  // second individual, the same path as YES, NO, NO.
  const std::vector<Case> cases = {
      {"YES, NO, NO",
       {"YES", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"lower case is Other",
       {"yes", "yes", "yes"},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"mixed case is Other",
       {"Yes", "Yes", "Yes"},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"empty lines are Other",
       {"", "", ""},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"NO skips the report", {"NO", "NO"}, {}, "opening questionnaire result farewell"},
      {"no is not NO",
       {"no", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"NO with a trailing blank is Other",
       {"NO ", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      {"YES with a trailing blank is Other",
       {"YES ", "YES ", "YES "},
       {},
       "opening questionnaire result name copy:ANN farewell"},
      // Blanks in front are skipped by the field reader.
      {"blanks before YES",
       {"  YES", "  YES", "NO", "  YES", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN copy:ANN questionnaire result farewell"},
      {"copies keep the name",
       {"YES", "YES", "YES", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN copy:ANN copy:ANN farewell"},
      {"a new report asks for the name again",
       {"YES", "NO", "YES", "YES", "NO", "NO"},
       {},
       "opening questionnaire result name copy:ANN questionnaire result name copy:BOB farewell"},
      {"another individual starts without the opening screens",
       {"NO", "YES", "NO", "NO"},
       {},
       "opening questionnaire result questionnaire result farewell"},
      {"out of range asks the ratings again, and no question",
       {"NO", "NO"},
       {RiskBand::OutOfRange, RiskBand::OutOfRange, RiskBand::UrgentDanger},
       "opening questionnaire result questionnaire result questionnaire result farewell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, because calls, names and screens pile up in the harness.
    Harness h;
    h.bands.assign(c.bands.begin(), c.bands.end());
    h.answer(c.answers);
    EXPECT_EQ(h.run_and_log(), c.log);
    // Keys left over would mean that a question was skipped, which the log alone may not reveal.
    EXPECT_EQ(h.terminal.keys_left(), 0u);
  }
}

// The report question goes onto the result screen as it stands.
TEST(DialogueDriverTest, ReportQuestionOnTheResultScreen) {
  Harness h;
  // Only the first answer shows in the saved screen; the other two bring the run to its end.
  h.answer({"YES", "NO", "NO"});
  h.run_and_log();
  ASSERT_TRUE(h.at_name_entry);
  const std::vector<std::string> golden = {
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "                RESULT",
      "",
      "",
      "                              DO YOU WISH A TYPED REPORT ?",
      "                              ENTER <YES> OR <NO>",
      "",
      "                                    ? YES",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
  };
  EXPECT_TRUE(screen_is(*h.at_name_entry, golden));
}

// After each copy the question is written over itself on the name-entry screen; a shorter
// answer leaves the end of the longer one before it visible.
TEST(DialogueDriverTest, CopyQuestionWrittenOverItself) {
  Harness h;
  // The first YES answers the report question. The copy answers start at column 35: "  YES" fills
  // columns 35 to 39, then "YES" covers 35 to 37 and leaves "ES" behind, giving "YESES".
  h.answer({"YES", "  YES", "YES", "NO", "NO"});
  EXPECT_EQ(h.run_and_log(),
            "opening questionnaire result name copy:ANN copy:ANN copy:ANN farewell");
  // Must stop the test on failure, since entry 2 is read below.
  ASSERT_EQ(h.copy_screens.size(), 3u);
  const std::vector<std::string> golden = {
      "",
      "",
      "",
      "",
      "NAME ENTRY",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "             DO YOU WISH ANOTHER COPY OF THIS REPORT?",
      "             ENTER <YES> OR <NO>? YESES",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
  };
  EXPECT_TRUE(screen_is(h.copy_screens[2], golden));
}

TEST(DialogueDriverTest, FarewellBelowTheLastQuestion) {
  Harness h;
  h.answer({"NO", "NO"});
  EXPECT_EQ(h.run_and_log(), "opening questionnaire result farewell");
  const std::vector<std::string> golden = {
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "             DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?",
      "",
      "",
      "                              ENTER <YES> OR <NO> ? NO",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "                                 HAVE A GOOD DAY !",
      "",
      "",
      "",
  };
  // What the user is left with, not only the model.
  const Screen& shown = h.terminal.presented();
  EXPECT_TRUE(screen_is(shown, golden));
  // Printing the farewell on row 22 also ends the line, so the cursor rests at the start of row
  // 23.
  EXPECT_EQ(shown.cursor_row(), 23);
  EXPECT_EQ(shown.cursor_column(), 1);
  EXPECT_TRUE(shown.cursor_visible());
}

// A run error from any stage ends the run with the error line just below the last output.
TEST(DialogueDriverTest, RunErrorFromAStageGivesTheErrorLine) {
  struct Case {
    const char* stage;
    RunError error;
    std::vector<std::string> answers;
    const char* log;
    int error_row;
    const char* line;
  };
  // Each error row is two below the fake's text: 21 gives 23, 10 gives 12, and 5 gives 7. The
  // first two cases need no answers because they fail before any question.
  const std::vector<Case> cases = {
      {"questionnaire",
       RunError(kErrorOverflow, Location::StoreAgeRating),
       {},
       "opening questionnaire",
       23,
       "Error 6  at pgm-ctr: 210 "},
      {"result",
       RunError(kErrorOverflow, Location::StoreTotal),
       {},
       "opening questionnaire result",
       12,
       "Error 6  at pgm-ctr: 310 "},
      {"copy:ANN",
       RunError(kErrorOutOfPaper, Location::PrinterItemByte),
       {"YES"},
       "opening questionnaire result name copy:ANN",
       7,
       "Error 27  at pgm-ctr: 420 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    Harness h;
    h.answer(c.answers);
    h.throw_in = c.stage;
    // Capturing by reference is fine, since cases outlives the run.
    h.thrower = [&c] { throw c.error; };
    EXPECT_EQ(h.run_and_log(), c.log);
    const Screen& shown = h.terminal.presented();
    // One character more than the line is compared, to show that nothing follows it.
    EXPECT_EQ(shown.row_text(c.error_row).substr(0, std::string(c.line).size() + 1),
              std::string(c.line) + " ");
    EXPECT_EQ(shown.cursor_row(), c.error_row);
    // The expected line ends in a blank and the cursor stands right after it: 25 characters put it
    // in column 26.
    EXPECT_EQ(shown.cursor_column(), static_cast<int>(std::string(c.line).size()) + 1);
    EXPECT_TRUE(shown.cursor_visible());
  }
}

// The user break, and the end of the run from outside, end the run from a stage or from a
// question with nothing more written.
TEST(DialogueDriverTest, UserBreakAndRunEndedEndWithNothingWritten) {
  const std::function<void()> throwers[] = {[] { throw UserBreak(); }, [] { throw RunEnded(); }};
  for (const auto& thrower : throwers) {
    Harness h;
    h.answer({"YES"});
    h.throw_in = "copy:ANN";
    h.thrower = thrower;
    EXPECT_EQ(h.run_and_log(), "opening questionnaire result name copy:ANN");
    ASSERT_TRUE(h.before_throw);
    const Screen& shown = h.terminal.presented();
    // Compared row by row so that a failure names the row; only the text is compared, not the
    // cursor position.
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(shown.row_text(row), h.before_throw->row_text(row)) << row;
    }
    EXPECT_TRUE(shown.cursor_visible());
  }
}

TEST(DialogueDriverTest, BreakWhileAnsweringEndsTheRun) {
  Harness h;
  // The break arrives in the middle of the answer, so the S and the Enter behind it must have no
  // effect.
  h.terminal.type("YE").press_break().type("S").enter();
  EXPECT_EQ(h.run_and_log(), "opening questionnaire result");
  const Screen& shown = h.terminal.presented();
  // The answer begins at column 37, offset 36; the blank after YE shows that the S was not echoed.
  EXPECT_EQ(shown.row_text(16).substr(36, 5), "? YE ");
  // Blank rows down to the bottom rule out both an error line and the farewell on row 22.
  for (int row = 17; row <= kScreenRows; ++row) {
    EXPECT_EQ(shown.row_text(row), std::string(kScreenColumns, ' ')) << row;
  }
  EXPECT_TRUE(shown.cursor_visible());
}

}  // namespace
}  // namespace cvrisk
