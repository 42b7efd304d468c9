#pragma once

#include <functional>
#include <optional>
#include <string>

#include "e2e/pty_session.h"

namespace cvrisk::e2e {

// The moderate profile with one copy of its report and no more, under TERM=`term` (its entry
// looked up in `terminfo` first when given), typed one answer or key at a time once the
// program has taken the last and sleeps, so that it serves whatever the entry makes of the
// screen, full screen or plain lines. Succeeds when the run ends with status 0 within a few
// seconds, the terminal's modes are as before and the report is byte-exact. The program runs
// under limits of time and memory, so that a runaway fails fast. `after`, when given, looks at
// the terminal once such a run has ended.
::testing::AssertionResult run_under_entry(
    const std::string& term, const std::optional<std::string>& terminfo = std::nullopt,
    const std::function<void(const PtySession&)>& after = {});

}  // namespace cvrisk::e2e
