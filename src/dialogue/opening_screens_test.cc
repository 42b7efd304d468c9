#include "dialogue/opening_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/text_console.h"
#include "fakes/golden_screen.h"
#include "fakes/scripted_terminal.h"
#include "golden/texts.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

using golden::kIntroductionScreen;
using golden::kTitleScreen;

class OpeningScreensTest : public ::testing::Test {
 protected:
  // Leftovers from before the run, on a scrolling row and on row 25, which both must clear.
  void SetUp() override {
    console_.place_cursor(3, 1);
    console_.print_text("left over");
    console_.place_cursor(25, 70);
    console_.print_text("left over");
  }

  ScriptedTerminal terminal_;
  TextConsole console_{terminal_};
};

// With the script used up, the wait ends the flow with RunEnded, leaving the screen exactly as
// it stood during that wait.
TEST_F(OpeningScreensTest, TitleScreenDuringItsWait) {
  EXPECT_THROW(show_opening_screens(console_), RunEnded);
  EXPECT_EQ(terminal_.keys_taken(), 0);
  const Screen& screen = console_.screen();
  EXPECT_TRUE(screen_is(screen, kTitleScreen));
  EXPECT_TRUE(screen_is(terminal_.presented(), kTitleScreen));
  EXPECT_EQ(screen.cursor_row(), 23);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.attribute(), 7);
  EXPECT_EQ(screen.border(), 0);
  EXPECT_EQ(screen.cell(8, 25).attribute, 7);
}

TEST_F(OpeningScreensTest, IntroductionScreenDuringItsWait) {
  terminal_.type("x");
  EXPECT_THROW(show_opening_screens(console_), RunEnded);
  EXPECT_EQ(terminal_.keys_taken(), 1);
  const Screen& screen = console_.screen();
  EXPECT_TRUE(screen_is(screen, kIntroductionScreen));
  EXPECT_TRUE(screen_is(terminal_.presented(), kIntroductionScreen));
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 1);
}

// Each wait takes exactly one key, whatever key it is, and keys typed ahead serve at once.
TEST_F(OpeningScreensTest, EachWaitTakesOneKeyOfAnyKind) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::size_t keys_left;
  };
  const std::vector<Case> cases = {
      {"two letters", {Key{'a', 0}, Key{'b', 0}}, 0},
      {"Enter and Esc", {Key{kKeyEnter, 0}, Key{kKeyEsc, 0}}, 0},
      {"F1 and the Up arrow", {Key{0, 59}, Key{0, 72}}, 0},
      {"Ctrl+C is an ordinary key", {Key{3, 0}, Key{3, 0}}, 0},
      {"a third key stays for later", {Key{'a', 0}, Key{'b', 0}, Key{'c', 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal terminal;
    for (const Key& key : c.keys) terminal.key(key);
    TextConsole console(terminal);
    show_opening_screens(console);
    EXPECT_EQ(terminal.keys_left(), c.keys_left);
    EXPECT_TRUE(screen_is(console.screen(), kIntroductionScreen));
  }
}

// The break does not end the title wait itself; the next key ends the run instead of leading to
// the introduction screen.
TEST_F(OpeningScreensTest, BreakAtTheTitleWaitEndsOnTheNextKey) {
  terminal_.press_break().type("xy");
  EXPECT_THROW(show_opening_screens(console_), UserBreak);
  EXPECT_TRUE(screen_is(console_.screen(), kTitleScreen));
  EXPECT_EQ(terminal_.keys_left(), 0u);
}

}  // namespace
}  // namespace cvrisk
