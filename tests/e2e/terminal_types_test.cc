// The dialogue under each terminal type that cvrisk is tested on, drawn with what the type's
// terminfo entry has: the same screens as anywhere, both Backspace keys, the terminal as a
// shell expects it after.
#include <string>
#include <string_view>
#include <vector>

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
// the bytes that `binary` sends in all, and for each typed character.
struct MeasuredRun {
  std::size_t bytes = 0;
  std::vector<std::size_t> echoes;
};

MeasuredRun measured_run(SessionOptions options, const std::string& binary) {
  MeasuredRun measured;
  PtySession session(std::move(options), binary);
  EXPECT_TRUE(pass_opening(session));
  const auto type = [&](InputPlace place, std::string_view text) {
    EXPECT_TRUE(session.wait_for_input(place.row, place.column));
    for (std::size_t typed = 1; typed <= text.size(); ++typed) {
      const std::size_t before = session.output().size();
      session.send(text.substr(typed - 1, 1));
      EXPECT_TRUE(session.wait_for_text(place.row, place.column, text.substr(0, typed)));
      measured.echoes.push_back(session.output().size() - before);
    }
    session.send(kEnter);
  };
  for (std::size_t i = 0; i < 8; ++i)
    type({rating_screens()[i].answer_row, 42}, kModerateRatings[i]);
  type(kReportAnswer, "NO");
  type(kAnotherAnswer, "NO");
  const ProcessEnd end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << binary << ": " << end.describe();
  measured.bytes = session.output().size();
  return measured;
}

// Against the curses version of the same dialogue (the benchmark's reference), measured here
// under the same type: under xterm-256color at most 0.95 times its bytes, under the other types
// no more than it; each typed character is echoed as itself alone.
TEST_P(TerminalTypes, TheMeasuredRunSendsNoMoreBytesThanTheCursesVersion) {
  SessionOptions reference_options = options();
  // Curses keeps its screens to the end; a sanitized build's leak report would add its bytes.
  reference_options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  const MeasuredRun reference = measured_run(reference_options, CVRISK_NCURSES_REFERENCE);
  const MeasuredRun ours = measured_run(options(), CVRISK_BINARY);
  ASSERT_GT(reference.bytes, 0U);
  const double ratio = static_cast<double>(ours.bytes) / static_cast<double>(reference.bytes);
  EXPECT_LE(ratio, std::string_view(GetParam()) == "xterm-256color" ? 0.95 : 1.0)
      << ours.bytes << " bytes against the curses version's " << reference.bytes;
  EXPECT_EQ(ours.echoes, std::vector<std::size_t>(ours.echoes.size(), 1));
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
