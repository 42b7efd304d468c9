#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"
#include "golden/texts.h"

namespace cvrisk::e2e {

inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBreakKey = "\x1c";  // Ctrl+\, the terminal's quit key

bool file_exists(const std::string& path);

// One text placed on an otherwise blank screen. Rows and columns count from 1.
struct PlacedText {
  int row;
  int column;
  std::string text;
};

// A blank screen of rows x columns with the texts placed on it.
std::vector<std::string> screen_with(const std::vector<PlacedText>& texts, int columns = 80,
                                     int rows = 25);

// The texts of a shared expected screen, one for each row that is not blank.
std::vector<PlacedText> texts_of(const golden::ScreenRows& rows);

// The title screen, and the introduction screen as it stands while it waits for its key.
extern const std::vector<PlacedText> kTitle;
extern const std::vector<PlacedText> kIntroduction;
// The last screen: NO to another individual, then the farewell.
extern const std::vector<PlacedText> kFarewell;

// Where the rating screens put their heading and their answer.
struct RatingScreenLayout {
  std::string heading;
  int heading_row;
  int heading_column;
  int answer_row;  // the "? " stands at column 40, the typing starts at column 42
};
const std::array<RatingScreenLayout, 8>& rating_screens();
// The texts of rating screen `index` (0 for Age) with `typed` after its "? ", which comes last.
std::vector<PlacedText> rating_screen_texts(std::size_t index, std::string_view typed = "");

// Where the typing of each question starts (just after its "? ").
struct InputPlace {
  int row;
  int column;
};
inline constexpr InputPlace kReportAnswer{16, 39};
inline constexpr InputPlace kNameAnswer{10, 37};
inline constexpr InputPlace kCopyAnswer{18, 35};
inline constexpr InputPlace kAnotherAnswer{14, 53};

// The whole title screen drawn, down to the cursor parked on row 23 (the last thing sent).
::testing::AssertionResult wait_for_title(PtySession& session);

// The title screen, one key, the introduction screen, one key, then the Age screen's input.
::testing::AssertionResult pass_opening(PtySession& session);
// pass_opening, then `typed` (printable characters) at the Age screen, shown in its input.
::testing::AssertionResult type_at_age_screen(PtySession& session, std::string_view typed);

// Waits for the line input at `place`, then types `text` and Enter.
::testing::AssertionResult answer(PtySession& session, InputPlace place, std::string_view text);

// Answers the eight rating screens in order, each after its heading and input appear.
::testing::AssertionResult answer_ratings(PtySession& session,
                                          const std::array<std::string, 8>& ratings);

// The run's whole dialogue up to and including the result line, from a fresh session.
::testing::AssertionResult run_to_result(PtySession& session,
                                         const std::array<std::string, 8>& ratings);

// The ratings of a moderate profile, as typed: total 25, MODERATE.
inline const std::array<std::string, 8> kModerateRatings = [] {
  std::array<std::string, 8> typed;
  for (std::size_t i = 0; i < typed.size(); ++i) typed[i] = golden::kModerateRatings[i];
  return typed;
}();
inline constexpr std::string_view kModerateResult = golden::kModerateResultLine;

}  // namespace cvrisk::e2e
