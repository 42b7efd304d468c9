#pragma once

#include <functional>
#include <string>

#include "console/text_console.h"
#include "risk/bands.h"
#include "risk/risk_profile.h"

namespace cvrisk {

// The stages that the driver runs; injected so that its flow can be tested on its own.
struct DialogueStages {
  std::function<void()> show_opening_screens;
  std::function<void(RiskProfile&)> run_questionnaire;
  std::function<RiskBand(RiskProfile&)> show_result;
  std::function<std::string()> prepare_report;
  std::function<void(const RiskProfile&, const std::string&)> print_report_copy;
};

// Owns the run from the opening screens to the end. The only place that catches RunError
// (handed to the error stop), UserBreak and RunEnded (the run ends with no message).
class DialogueDriver {
 public:
  DialogueDriver(TextConsole& console, DialogueStages stages);
  // The whole run; returns the exit status, always 0.
  int run();

 private:
  // From the first rating screen to the farewell line.
  void analyses();

  TextConsole& console_;
  DialogueStages stages_;
  RiskProfile profile_;
};

}  // namespace cvrisk
