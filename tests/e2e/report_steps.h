#pragma once

#include <string>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {

// One copy of the moderate profile's report, as the printer gets it: every line ended by CR LF.
std::string report_bytes();

// Blanks before the name and everything from the comma on are not part of it.
extern const std::string kTypedName;
// The name entry with kTypedName typed and the printer notice.
extern const std::vector<PlacedText> kNameEntry;
extern const std::vector<PlacedText> kCopyQuestion;

std::vector<PlacedText> with(std::vector<PlacedText> texts, const std::vector<PlacedText>& more);

// The moderate profile up to the point where printing starts.
::testing::AssertionResult request_report(PtySession& session);

SessionOptions printing_to(const std::string& path);
// The same, with `folder` as the program's current folder.
SessionOptions printing_to(const std::string& path, const std::string& folder);

// NO to another copy and to another individual: the run ends with the farewell, status 0.
::testing::AssertionResult no_more_and_exit(PtySession& session);

// Job control only: a stop from outside, the shell writing on the screen meanwhile, and fg.
::testing::AssertionResult stop_and_bring_back(PtySession& session);

// Once the notice is on the screen, the program waits for the printer when it sleeps: polls
// until it does.
::testing::AssertionResult waits_for_the_printer(const PtySession& session);

// `line` (without its line end; lines joined by CR LF) was written after the terminal was
// restored: what the program tells on standard error once the run has ended.
::testing::AssertionResult told_after_the_run(const PtySession& session, const std::string& line);

// The two lines told after a printer failure of a device or file, as the terminal shows them.
std::string printer_failure_told(const std::string& path, const std::string& reason);

// The first `count` rows of the screen: the run's own, above what is told after it.
std::vector<std::string> top_rows(std::vector<std::string> rows, std::size_t count = 16);

}  // namespace cvrisk::e2e
