#pragma once

#include "console/text_console.h"
#include "risk/risk_profile.h"

namespace cvrisk {

// Shows the eight rating screens in order and stores each typed rating, rounded to single
// precision, into `profile`. RunError 6 right after the Enter of a rating that overflows.
void run_questionnaire(TextConsole& console, RiskProfile& profile);

}  // namespace cvrisk
