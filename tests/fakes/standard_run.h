#pragma once

#include <string_view>
#include <vector>

#include "console/screen.h"

namespace cvrisk {

// The keys of the run the benchmark measures: a key at the title and at the introduction, the
// ratings 4 2 1 4 3 3 3 5 each with Enter, NO and Enter twice.
inline constexpr std::string_view kStandardRunKeys = "  4\r2\r1\r4\r3\r3\r3\r5\rNO\rNO\r";

// Every screen the real dialogue presents to its terminal in that run, in order, from the
// title to the farewell (nothing printed).
std::vector<Screen> standard_run_screens();

}  // namespace cvrisk
