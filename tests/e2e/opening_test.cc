// The title and introduction screens, as the user sees them at the start of a run.
#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

::testing::AssertionResult all_light_grey_on_black(const PtySession& s) {
  for (int row = 1; row <= s.rows(); ++row) {
    for (int column = 1; column <= s.columns(); ++column) {
      auto cell = s.cell(row, column);
      if (!is_light_grey_on_black(cell)) {
        return ::testing::AssertionFailure()
               << "row " << row << ", column " << column << " has foreground "
               << cell.foreground.index << (cell.foreground.is_default ? " (default)" : "")
               << ", background " << cell.background.index
               << (cell.background.is_default ? " (default)" : "") << ", blink " << cell.blink;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Opening, TitleThenIntroductionExactlyInLightGreyOnBlack) {
  PtySession session;
  ASSERT_TRUE(wait_for_title(session));
  EXPECT_EQ(session.screen_rows(), screen_with(kTitle));
  EXPECT_TRUE(all_light_grey_on_black(session));
  EXPECT_FALSE(session.cursor_visible());

  session.send("x");
  ASSERT_TRUE(session.wait_for_screen(screen_with(kIntroduction)));
  // The cursor parked on row 24 is the last thing sent.
  ASSERT_TRUE(session.wait_for(
      [](const PtySession& s) { return s.cursor_row() == 24 && s.cursor_column() == 1; },
      "the cursor at row 24"));
  EXPECT_TRUE(all_light_grey_on_black(session));
  EXPECT_FALSE(session.cursor_visible());

  session.send("x");
  EXPECT_TRUE(session.wait_for_text(6, 34, "ENTER AGE RATING"));
}

TEST(Opening, EachWaitTakesOneTypedAheadKey) {
  PtySession session;
  // Typed before the title is drawn: one key per screen, the third is the Age answer's first.
  session.send("ab7");
  ASSERT_TRUE(session.wait_for_input(21, 43));
  EXPECT_TRUE(session.text_at(21, 40, "? 7 "));
  EXPECT_TRUE(session.text_at(6, 34, "ENTER AGE RATING"));
}

TEST(Opening, KeysWithoutACharacterServeAsWell) {
  PtySession session;
  ASSERT_TRUE(session.wait_for_screen(screen_with(kTitle)));
  session.send("\x1b[A");  // cursor up
  ASSERT_TRUE(session.wait_for_screen(screen_with(kIntroduction)));
  session.send("\x1bOP");  // F1
  ASSERT_TRUE(session.wait_for_input(21, 42));
  EXPECT_TRUE(session.text_at(21, 40, "? "));
  EXPECT_EQ(session.row_text(21).substr(41), std::string(39, ' '));
}

}  // namespace
}  // namespace cvrisk::e2e
