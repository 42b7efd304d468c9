#pragma once

#include "console/text_console.h"
#include "risk/bands.h"
#include "risk/risk_profile.h"

namespace cvrisk {

// Heredity first, then the other seven in questionnaire order, with a 64-bit significand; the
// sum is stored once in `profile.total` (RunError 6 on overflow) and returned.
float total_score(RiskProfile& profile);

// Clears the screen, stores the total and shows the result line; for OutOfRange shows the
// recheck screen and waits for a key instead.
RiskBand show_result(TextConsole& console, RiskProfile& profile);

}  // namespace cvrisk
