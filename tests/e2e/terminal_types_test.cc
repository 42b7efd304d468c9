// The dialogue under each terminal type that cvrisk is tested on, drawn with what the type's
// terminfo entry has: the same screens as anywhere, both Backspace keys, the terminal as a
// shell expects it after.
#include <map>
#include <string>
#include <string_view>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

class TerminalTypes : public ::testing::TestWithParam<const char*> {
 protected:
  SessionOptions options() const {
    SessionOptions options;
    options.environment = {{"TERM", GetParam()}};
    return options;
  }
};

TEST_P(TerminalTypes, TheWholeDialogueWithBothBackspaceBytes) {
  PtySession session(options());
  ASSERT_TRUE(type_at_age_screen(session, "98"));
  // Backspace sends BS on some terminals and DEL on others; both erase, whatever the entry.
  session.send("\b");
  session.send("\x7f");
  ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(0))));
  session.send(kModerateRatings[0]);
  session.send(kEnter);
  for (std::size_t i = 1; i < 8; ++i) {
    ASSERT_TRUE(session.wait_for_screen(screen_with(rating_screen_texts(i))));
    ASSERT_TRUE(answer(session, {rating_screens()[i].answer_row, 42}, kModerateRatings[i]));
  }
  ASSERT_TRUE(session.wait_for_text(10, 17, std::string(kModerateResult)));
  ASSERT_TRUE(answer(session, kReportAnswer, "NO"));
  ASSERT_TRUE(answer(session, kAnotherAnswer, "NO"));
  ASSERT_TRUE(session.wait_for_screen(screen_with(kFarewell)));
  const auto end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(session.terminal_modes_restored());
}

// Rows 1-24 scroll (an answer that runs past row 24, then an error line below it): the screen
// ends as the built-in xterm set draws it, on a terminal type without SU or without colours.
TEST_P(TerminalTypes, ScrolledRowsEndAsUnderXterm) {
  const auto final_screen = [](SessionOptions options) {
    PtySession session(std::move(options));
    EXPECT_TRUE(type_at_age_screen(session, "4"));
    session.send(kEnter);
    EXPECT_TRUE(answer(session, {rating_screens()[1].answer_row, 42}, "2"));
    EXPECT_TRUE(session.wait_for_input(rating_screens()[2].answer_row, 42));
    session.send(std::string(199, 'a') + "XYZ" + std::string(5, '\x7f') + "\r");
    EXPECT_TRUE(session.wait_for_input(rating_screens()[3].answer_row, 42));
    session.send("1E39" + std::string(36, ' ') + "\r");
    EXPECT_TRUE(session.wait_exit().exited_with(0));
    return std::make_pair(session.screen_rows(),
                          std::make_pair(session.cursor_row(), session.cursor_column()));
  };
  SessionOptions xterm;
  xterm.environment = {{"TERM", "cvrisk-type-without-entry"}};
  const auto expected = final_screen(xterm);
  EXPECT_NE(expected.first[23].find("Error 6"), std::string::npos) << expected.first[23];
  EXPECT_EQ(final_screen(options()), expected);
}

// The run `make bench` measures, each key typed once the screen shows what the last one did:
// no more bytes than the curses version of the same dialogue sends under the same type (its
// figures from `make bench`), and under xterm-256color no more than 0.95 of its 3627.
TEST_P(TerminalTypes, TheMeasuredRunSendsNoMoreBytesThanTheCursesVersion) {
  const std::map<std::string, std::size_t> most = {
      {"xterm-256color", 3445}, {"linux", 3615},         {"vt220", 3514},      {"vt100", 3398},
      {"screen", 3586},         {"tmux-256color", 3586}, {"xterm-mono", 3425}, {"ansi", 3373}};
  PtySession session(options());
  ASSERT_TRUE(pass_opening(session));
  const auto type = [&session](InputPlace place, std::string_view text) {
    for (std::size_t typed = 1; typed <= text.size(); ++typed) {
      session.send(text.substr(typed - 1, 1));
      if (!session.wait_for_text(place.row, place.column, text.substr(0, typed))) return false;
    }
    session.send(kEnter);
    return true;
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const InputPlace place{rating_screens()[i].answer_row, 42};
    ASSERT_TRUE(session.wait_for_input(place.row, place.column));
    ASSERT_TRUE(type(place, kModerateRatings[i]));
  }
  ASSERT_TRUE(session.wait_for_input(kReportAnswer.row, kReportAnswer.column));
  ASSERT_TRUE(type(kReportAnswer, "NO"));
  ASSERT_TRUE(session.wait_for_input(kAnotherAnswer.row, kAnotherAnswer.column));
  ASSERT_TRUE(type(kAnotherAnswer, "NO"));
  ASSERT_TRUE(session.wait_exit().exited_with(0));
  EXPECT_LE(session.output().size(), most.at(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Tested, TerminalTypes,
                         ::testing::Values("xterm-256color", "linux", "vt220", "vt100", "screen",
                                           "tmux-256color", "xterm-mono", "ansi"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace cvrisk::e2e
