/*
 * Wraps the stage functions in lambdas that capture the console or the printer by reference, so
 * that whoever runs a stage passes neither.
 */
#include "dialogue_stages.h"

#include <string>

#include "dialogue/opening_screens.h"
#include "evaluation/result_screen.h"
#include "questionnaire/rating_screens.h"
#include "report/typed_report.h"

namespace cvrisk {

DialogueStages make_dialogue_stages(TextConsole& console, PrinterChannel& printer) {
  // Designated initializers must keep the order in which DialogueStages declares its fields;
  // swapping two does not compile.
  return DialogueStages{
      .show_opening_screens = [&console] { show_opening_screens(console); },
      .run_questionnaire = [&console](RiskProfile& p) { run_questionnaire(console, p); },
      .show_result = [&console](RiskProfile& p) { return show_result(console, p); },
      .prepare_report = [&console] { return prepare_report(console); },
      .print_report_copy = [&printer](
                               const RiskProfile& p,
                               const std::string& name) { print_report_copy(printer, p, name); },
  };
}

}  // namespace cvrisk
