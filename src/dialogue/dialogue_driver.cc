#include "dialogue/dialogue_driver.h"

#include <array>
#include <cstddef>
#include <utility>

#include "console/run_error.h"
#include "dialogue/error_stop.h"

namespace cvrisk {

namespace {

enum class Question { TypedReport, AnotherCopy, AnotherIndividual };

// Line 1, line 2, where the answer's "? " begins, and whether the screen is cleared first.
// clang-format off
constexpr std::array<YesNoQuestion, 3> kQuestions = {{
    {{13, 31, "DO YOU WISH A TYPED REPORT ?"},
     {14, 31, "ENTER <YES> OR <NO>"}, 16, 37, false},
    {{17, 14, "DO YOU WISH ANOTHER COPY OF THIS REPORT?"},
     {18, 14, "ENTER <YES> OR <NO>"}, 18, 33, false},
    {{11, 14, "DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?"},
     {14, 31, "ENTER <YES> OR <NO>"}, 14, 51, true},
}};
// clang-format on

// Where the run goes next.
enum class Step { Analysis, Report, Copy, AnotherIndividual, Farewell };

struct Actions {
  Step yes, no, other;
};

// In the order of kQuestions. The report is typed on any answer but exactly NO; the later two
// questions act only on exactly YES.
constexpr std::array<Actions, 3> kActions = {{
    {Step::Report, Step::AnotherIndividual, Step::Report},
    {Step::Copy, Step::AnotherIndividual, Step::AnotherIndividual},
    {Step::Analysis, Step::Farewell, Step::Farewell},
}};

constexpr PlacedText kFarewell{22, 34, "HAVE A GOOD DAY !"};

Step action(Question question, YesNoAnswer answer) {
  const Actions& actions = kActions[static_cast<std::size_t>(question)];
  switch (answer) {
    case YesNoAnswer::Yes:
      return actions.yes;
    case YesNoAnswer::No:
      return actions.no;
    case YesNoAnswer::Other:
      break;
  }
  return actions.other;
}

const YesNoQuestion& question_row(Question question) {
  return kQuestions[static_cast<std::size_t>(question)];
}

}  // namespace

DialogueDriver::DialogueDriver(TextConsole& console, DialogueStages stages)
    : console_(console), stages_(std::move(stages)) {}

int DialogueDriver::run() {
  try {
    stages_.show_opening_screens();
    analyses();
    console_.print_line_at(kFarewell);
    console_.end_run();
  } catch (const RunError& error) {
    stop_with_error(console_, error);
  } catch (const UserBreak&) {
    console_.end_run();
  } catch (const RunEnded&) {
    console_.end_run();
  }
  return 0;
}

void DialogueDriver::analyses() {
  auto ask = [this](Question question) {
    return action(question, ask_yes_no(question_row(question)));
  };
  std::string name;
  Step step = Step::Analysis;
  for (;;) {
    switch (step) {
      case Step::Analysis:
        stages_.run_questionnaire(profile_);
        // Out of range: the recheck screen has had its key, and all eight ratings are asked again.
        if (stages_.show_result(profile_) == RiskBand::OutOfRange) break;
        step = ask(Question::TypedReport);
        break;
      case Step::Report:
        name = stages_.prepare_report();
        step = Step::Copy;
        break;
      case Step::Copy:
        stages_.print_report_copy(profile_, name);
        step = ask(Question::AnotherCopy);
        break;
      case Step::AnotherIndividual:
        step = ask(Question::AnotherIndividual);
        break;
      case Step::Farewell:
        return;
    }
  }
}

YesNoAnswer DialogueDriver::ask_yes_no(const YesNoQuestion& question) {
  if (question.clear_first) console_.clear_screen();
  console_.print_line_at(question.line1);
  console_.print_line_at(question.line2);
  console_.place_cursor(question.answer_row, question.answer_column);
  console_.read_line();
  // Exact match by length and character: case counts, and trailing blanks make it Other.
  const std::string field = console_.parse_text_field();
  if (field == "YES") return YesNoAnswer::Yes;
  if (field == "NO") return YesNoAnswer::No;
  return YesNoAnswer::Other;
}

}  // namespace cvrisk
