/*
 * Turns the golden screens into placed texts and drives the program's dialogue through a terminal
 * session. The steps share one pattern: wait until the screen or cursor shows that the program is
 * ready, only then send keys, and return the first failed wait to the caller. The larger steps are
 * chains of the smaller ones, so run_to_result() must start from a fresh session, with the title
 * screen still to come.
 */
#include "e2e/dialogue_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace cvrisk::e2e {

// stat follows symbolic links, so a dangling link counts as absent, while a folder counts as
// existing.
bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> screen_with(const std::vector<PlacedText>& texts, int columns, int rows) {
  std::vector<std::string> screen(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(columns), ' '));
  for (const auto& t : texts) {
    // Places count from 1 and indexes from 0: row 11, column 14 is screen[10] from offset 13. A
    // text must fit in its row, since replacing past the end would lengthen the row. Where texts
    // overlap, the later one wins.
    screen[static_cast<std::size_t>(t.row - 1)].replace(static_cast<std::size_t>(t.column - 1),
                                                        t.text.size(), t.text);
  }
  return screen;
}

std::vector<PlacedText> texts_of(const golden::ScreenRows& rows) {
  std::vector<PlacedText> texts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view row = rows[i];
    // Only the leading blanks are dropped; they become the column. A row at index 7 with 24 spaces
    // before its text gives row 8, column 25.
    const std::size_t first = row.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    texts.push_back(
        {static_cast<int>(i) + 1, static_cast<int>(first) + 1, std::string(row.substr(first))});
  }
  return texts;
}

const std::vector<PlacedText> kTitle = texts_of(golden::kTitleScreen);
const std::vector<PlacedText> kIntroduction = texts_of(golden::kIntroductionScreen);
// "? " fills columns 51 and 52, so the typed NO begins at column 53, the same place as
// kAnotherAnswer.
const std::vector<PlacedText> kFarewell = {
    {11, 14, "DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?"},
    {14, 31, "ENTER <YES> OR <NO>"},
    {14, 51, "? NO"},
    {22, 34, "HAVE A GOOD DAY !"}};

const std::array<RatingScreenLayout, 8>& rating_screens() {
  // Built once, on the first call, and kept until the program ends, so references to its elements
  // stay valid.
  static const std::array<RatingScreenLayout, 8> kScreens = [] {
    std::array<RatingScreenLayout, 8> screens;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      // The heading is taken to be the first row that is not blank, so each golden rating screen
      // needs at least one such row.
      const PlacedText heading = texts_of(golden::kRatingScreens[i]).front();
      screens[i] = {heading.text, heading.row, heading.column,
                    golden::answer_row(golden::kRatingScreens[i])};
    }
    return screens;
  }();
  return kScreens;
}

// Relies on texts_of() keeping trailing blanks: the space after the question mark has to survive
// for `typed` to land at column 42.
std::vector<PlacedText> rating_screen_texts(std::size_t index, std::string_view typed) {
  std::vector<PlacedText> texts = texts_of(golden::kRatingScreens[index]);
  texts.back().text += typed;  // the "? " row is the last that is not blank
  return texts;
}

::testing::AssertionResult wait_for_title(PtySession& session) {
  // Uses the session's real size, not the 80 by 25 defaults, because the whole screen is compared.
  if (auto r = session.wait_for_screen(screen_with(kTitle, session.columns(), session.rows()));
      !r) {
    return r;
  }
  return session.wait_for(
      [](const PtySession& s) { return s.cursor_row() == 23 && s.cursor_column() == 1; },
      "the cursor parked at row 23, column 1");
}

::testing::AssertionResult pass_opening(PtySession& session) {
  if (auto r = session.wait_for_text(8, 25, "CARDIOVASCULAR RISK CALCULATION"); !r) return r;
  // Each key waits for its own screen's text; sent earlier, it could be taken by the screen
  // before.
  session.send("x");
  if (auto r = session.wait_for_text(23, 30, "Press any key to Continue"); !r) return r;
  session.send("x");
  if (auto r = session.wait_for_text(6, 34, "ENTER AGE RATING"); !r) return r;
  return session.wait_for_input(21, 42);
}

::testing::AssertionResult type_at_age_screen(PtySession& session, std::string_view typed) {
  if (auto r = pass_opening(session); !r) return r;
  session.send(typed);
  // Each printable character moves the cursor one column, so after "12" it must stand at column
  // 44.
  return session.wait_for_input(21, 42 + static_cast<int>(typed.size()));
}

::testing::AssertionResult answer(PtySession& session, InputPlace place, std::string_view text) {
  // Waiting for the cursor keeps the text from reaching the previous question.
  if (auto r = session.wait_for_input(place.row, place.column); !r) return r;
  session.send(text);
  session.send(kEnter);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult answer_ratings(PtySession& session,
                                          const std::array<std::string, 8>& ratings) {
  for (std::size_t i = 0; i < ratings.size(); ++i) {
    const auto& screen = rating_screens()[i];
    auto r = session.wait_for(
        [&](const PtySession& s) {
          // The cursor alone is not enough: the answer column is the same on all rating screens,
          // so the heading tells this screen from the one just answered.
          return s.text_at(screen.heading_row, screen.heading_column, screen.heading) &&
                 s.cursor_visible() && s.cursor_row() == screen.answer_row &&
                 s.cursor_column() == 42;
        },
        "the " + screen.heading + " screen's input");
    // If a rating is not accepted, the next screen's heading does not appear and the failure names
    // the screen that was awaited.
    if (!r) return r;
    session.send(ratings[i]);
    session.send(kEnter);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult run_to_result(PtySession& session,
                                         const std::array<std::string, 8>& ratings) {
  if (auto r = pass_opening(session); !r) return r;
  if (auto r = answer_ratings(session, ratings); !r) return r;
  // This question marks the end of the ratings; it is left unanswered, so the caller decides about
  // the report.
  return session.wait_for_text(13, 31, "DO YOU WISH A TYPED REPORT ?");
}

}  // namespace cvrisk::e2e
