#include "dialogue/dialogue_driver.h"

#include <string>
#include <utility>

#include "dialogue/error_stop.h"
#include "numbers/run_error.h"

namespace cvrisk {

namespace {

// Where the run goes next.
enum class Step { Analysis, Report, Copy, AnotherIndividual, Farewell };

// One yes/no question: its two lines, where the answer's "? " begins, and the step that each
// answer leads to. Only exactly "YES" and exactly "NO" count as such; anything else is other.
struct YesNoQuestion {
  bool clear_first;
  PlacedText line1, line2;
  int answer_row, answer_column;
  Step on_yes, on_no, on_other;
};

// The report is typed on any answer but exactly NO; the later two questions act only on
// exactly YES.
// clang-format off
constexpr YesNoQuestion kTypedReport = {
    .clear_first = false,
    .line1 = {13, 31, "DO YOU WISH A TYPED REPORT ?"},
    .line2 = {14, 31, "ENTER <YES> OR <NO>"},
    .answer_row = 16, .answer_column = 37,
    .on_yes = Step::Report, .on_no = Step::AnotherIndividual, .on_other = Step::Report,
};
constexpr YesNoQuestion kAnotherCopy = {
    .clear_first = false,
    .line1 = {17, 14, "DO YOU WISH ANOTHER COPY OF THIS REPORT?"},
    .line2 = {18, 14, "ENTER <YES> OR <NO>"},
    .answer_row = 18, .answer_column = 33,
    .on_yes = Step::Copy, .on_no = Step::AnotherIndividual, .on_other = Step::AnotherIndividual,
};
constexpr YesNoQuestion kAnotherIndividual = {
    .clear_first = true,
    .line1 = {11, 14, "DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?"},
    .line2 = {14, 31, "ENTER <YES> OR <NO>"},
    .answer_row = 14, .answer_column = 51,
    .on_yes = Step::Analysis, .on_no = Step::Farewell, .on_other = Step::Farewell,
};
// clang-format on

constexpr PlacedText kFarewell{22, 34, "HAVE A GOOD DAY !"};

Step ask_yes_no(TextConsole& console, const YesNoQuestion& question) {
  if (question.clear_first) console.clear_screen();
  console.print_line_at(question.line1);
  console.print_line_at(question.line2);
  console.place_cursor(question.answer_row, question.answer_column);
  console.read_line();
  // Exact match by length and character: case counts, and trailing blanks make it other.
  const std::string field = console.parse_text_field();
  if (field == "YES") return question.on_yes;
  if (field == "NO") return question.on_no;
  return question.on_other;
}

}  // namespace

DialogueDriver::DialogueDriver(TextConsole& console, DialogueStages stages)
    : console_(console), stages_(std::move(stages)) {}

int DialogueDriver::run() {
  try {
    stages_.show_opening_screens();
    analyses();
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
  std::string name;  // asked once per report, printed on each of its copies
  Step step = Step::Analysis;
  for (;;) {
    switch (step) {
      case Step::Analysis:
        stages_.run_questionnaire(profile_);
        // Out of range: the recheck screen has had its key, and all eight ratings are asked again.
        step = stages_.show_result(profile_) == RiskBand::OutOfRange
                   ? Step::Analysis
                   : ask_yes_no(console_, kTypedReport);
        break;
      case Step::Report:
        name = stages_.prepare_report();
        step = Step::Copy;
        break;
      case Step::Copy:
        stages_.print_report_copy(profile_, name);
        step = ask_yes_no(console_, kAnotherCopy);
        break;
      case Step::AnotherIndividual:
        step = ask_yes_no(console_, kAnotherIndividual);
        break;
      case Step::Farewell:
        console_.print_line_at(kFarewell);
        return;
    }
  }
}

}  // namespace cvrisk
