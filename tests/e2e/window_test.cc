// Windows other than 80x25: too small for the screen, and one row short.
#include <cstdlib>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

// Some text stands centred on a row, and nothing of the program's own screens is left.
bool shows_only_a_centred_notice(const PtySession& s) {
  bool centred = false;
  for (int row = 1; row <= s.rows(); ++row) {
    const auto text = s.row_text(row);
    // A text of the program's own on a row below the notice still fails the check, since this
    // return overrides a centred row found earlier.
    if (text.find("ENTER AGE RATING") != std::string::npos ||
        text.find("Age 10 - 20") != std::string::npos ||
        text.find("CARDIOVASCULAR RISK") != std::string::npos ||
        text.find("Press any key") != std::string::npos) {
      return false;
    }
    const auto first = text.find_first_not_of(' ');
    // A blank row must be skipped here: find_last_not_of would give npos as well, and the margins
    // would mean nothing.
    if (first == std::string::npos) continue;
    const auto right = text.size() - 1 - text.find_last_not_of(' ');
    // A notice of 21 characters in 60 columns leaves 39 blanks, 19 on one side and 20 on the
    // other, so margins that differ by one still count as centred.
    centred = centred || std::abs(static_cast<int>(first) - static_cast<int>(right)) <= 1;
  }
  return centred;
}

TEST(Window, TooSmallShowsANoticeAndTheScreenReturnsWithTheTypedAnswer) {
  PtySession session;
  ASSERT_TRUE(type_at_age_screen(session, "4"));

  session.resize(60, 20);
  ASSERT_TRUE(session.wait_for(shows_only_a_centred_notice, "a centred notice"));

  session.resize(80, 25);
  ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(0, "4"))));
  // An empty answer has its cursor in column 42, so 43 means that the unentered 4 still belongs to
  // the input and was not merely repainted.
  ASSERT_TRUE(session.wait_for_input(21, 43));
  // The line input goes on where it was.
  session.send(
      "\x7f"
      "2");
  // From column 40 this is the question mark, a blank, the 2 and a blank; had the Backspace been
  // lost, the row would read "? 42".
  ASSERT_TRUE(session.wait_for_text(21, 40, "? 2 "));
  session.send(kEnter);
  EXPECT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(1))));
}

TEST(Window, TooSmallAtTheTitleAndBack) {
  PtySession session;
  ASSERT_TRUE(session.wait_for_screen(screen_with(kTitle)));
  session.resize(70, 25);
  ASSERT_TRUE(session.wait_for(shows_only_a_centred_notice, "a centred notice"));
  session.resize(80, 25);
  ASSERT_TRUE(session.wait_for_screen(screen_with(kTitle)));
  // The title still waits for its key, so this press shows that the resizes were not taken for
  // one.
  session.send("x");
  EXPECT_TRUE(session.wait_for_screen(screen_with(kIntroduction)));
}

TEST(Window, LargerWindowShowsTheScreenInItsTopLeftCorner) {
  SessionOptions options;
  options.columns = 100;
  options.rows = 30;
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_screen(screen_with(kTitle, 100, 30)));
  session.send("x");
  EXPECT_TRUE(session.wait_for_screen(screen_with(kIntroduction, 100, 30)));
}

TEST(Window, TheWholeDialogueInEightyByTwentyFour) {
  SessionOptions options;
  options.rows = 24;
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_screen(screen_with(kTitle, 80, 24)));
  session.send("x");
  ASSERT_TRUE(session.wait_for_screen(screen_with(kIntroduction, 80, 24)));
  session.send("x");
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(i), 80, 24)));
    // Column 42 is where an empty answer starts; waiting for the cursor there keeps a rating from
    // being sent before its question is ready for it.
    ASSERT_TRUE(session.wait_for_input(rating_screens()[i].answer_row, 42));
    session.send(kModerateRatings[i]);
    session.send(kEnter);
  }
  ASSERT_TRUE(session.wait_for_screen(screen_with({{10, 17, std::string(kModerateResult)},
                                                   {13, 31, "DO YOU WISH A TYPED REPORT ?"},
                                                   {14, 31, "ENTER <YES> OR <NO>"},
                                                   {16, 37, "? "}},
                                                  80, 24)));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
  ASSERT_TRUE(answer(session, kAnotherAnswer, "NO"));
  ASSERT_TRUE(session.wait_for_screen(screen_with(kFarewell, 80, 24)));
  // The checks below concern what the program leaves behind, so its exit must come first.
  auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(session.cursor_row(), 23);
  EXPECT_EQ(session.cursor_column(), 1);
  EXPECT_TRUE(session.terminal_modes_restored());
}

}  // namespace
}  // namespace cvrisk::e2e
