// The program on the Linux console itself: the VGA text console of a real kernel in a VM, with
// TERM=linux, keys from its keyboard and the cells read back from /dev/vcsa1. It shows what a
// terminal emulator can hide: a control sequence that the Linux console does not know.
#include <algorithm>

#include "e2e/dialogue_steps.h"
#include "e2e/vm_console.h"

namespace cvrisk::e2e {
namespace {

constexpr int kScrollRows = 24;

// Everything that the program writes or erases is light grey on black.
::testing::AssertionResult light_grey_on_black(const ConsoleVm& vm) {
  for (int row = 1; row <= vm.rows(); ++row) {
    for (int column = 1; column <= vm.columns(); ++column) {
      if (vm.attribute(row, column) != kLightGreyOnBlack) {
        return ::testing::AssertionFailure() << "not light grey on black:\n" << vm.dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Where the cursor stands after `count` characters typed from `start`: it wraps at column 80,
// and rows 1-24 scroll when it passes row 24.
InputPlace after_typing(InputPlace start, int count) {
  const int cell = (start.row - 1) * 80 + start.column - 1 + count;
  return {std::min(cell / 80 + 1, kScrollRows), cell % 80 + 1};
}

// Types an answer a few keys at a time, waiting for their echo before the next few: the
// keyboard holds only 16 bytes that the guest has not read, and a capital takes four.
::testing::AssertionResult type_answer(ConsoleVm& vm, InputPlace start, std::string_view text) {
  constexpr std::size_t kKeysAtOnce = 4;
  for (std::size_t typed = 0; typed < text.size();) {
    const std::size_t n = std::min(kKeysAtOnce, text.size() - typed);
    if (auto r = vm.type(text.substr(typed, n)); !r) return r;
    typed += n;
    const auto at = after_typing(start, static_cast<int>(typed));
    if (auto r = vm.wait_for_cursor(at.row, at.column); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// The Weight screen with rows 1-24 moved up one row, without its answer line.
std::vector<PlacedText> weight_screen_scrolled_up() {
  auto texts = rating_screen_texts(2);
  texts.pop_back();
  for (auto& t : texts) --t.row;
  return texts;
}

// A VM of its own for each test, booted before it.
class LinuxConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vm_.boot()); }

  // The title and the introduction, each whole, each passed with a key.
  ::testing::AssertionResult pass_opening() {
    if (auto r = vm_.wait_for_screen(screen_with(kTitle), InputPlace{23, 1}); !r) return r;
    if (auto r = vm_.type("x"); !r) return r;
    if (auto r = vm_.wait_for_screen(screen_with(kIntroduction)); !r) return r;
    return vm_.type("x");
  }

  // The moderate profile's ratings on the screens before rating screen `index`.
  ::testing::AssertionResult answer_ratings_before(std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
      const auto& screen = rating_screens()[i];
      if (auto r = vm_.wait_for_text(screen.heading_row, screen.heading_column, screen.heading);
          !r) {
        return r;
      }
      if (auto r = type_answer(vm_, {screen.answer_row, 42}, kModerateRatings[i]); !r) return r;
      if (auto r = vm_.type(kEnter); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }

  ConsoleVm vm_;
};

TEST_F(LinuxConsole, TypicalRunShowsEachScreenWhole) {
  ASSERT_TRUE(vm_.wait_for_screen(screen_with(kTitle), InputPlace{23, 1}));
  EXPECT_TRUE(light_grey_on_black(vm_));
  ASSERT_TRUE(vm_.type("x"));
  ASSERT_TRUE(vm_.wait_for_screen(screen_with(kIntroduction)));
  EXPECT_TRUE(light_grey_on_black(vm_));
  ASSERT_TRUE(vm_.type("x"));
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& screen = rating_screens()[i];
    SCOPED_TRACE(screen.heading);
    ASSERT_TRUE(vm_.wait_for_screen(screen_with(rating_screen_texts(i)),
                                    InputPlace{screen.answer_row, 42}));
    EXPECT_TRUE(light_grey_on_black(vm_));
    ASSERT_TRUE(vm_.type(kModerateRatings[i]));
    ASSERT_TRUE(vm_.wait_for_screen(screen_with(rating_screen_texts(i, kModerateRatings[i])),
                                    InputPlace{screen.answer_row, 43}));
    ASSERT_TRUE(vm_.type(kEnter));
  }
  ASSERT_TRUE(vm_.wait_for_text(10, 17, kModerateResult));
  ASSERT_TRUE(vm_.wait_for_cursor(kReportAnswer.row, kReportAnswer.column));
  EXPECT_TRUE(light_grey_on_black(vm_));
  ASSERT_TRUE(type_answer(vm_, kReportAnswer, "NO"));
  ASSERT_TRUE(vm_.type(kEnter));
  ASSERT_TRUE(vm_.wait_for_cursor(kAnotherAnswer.row, kAnotherAnswer.column));
  ASSERT_TRUE(type_answer(vm_, kAnotherAnswer, "NO"));
  ASSERT_TRUE(vm_.type(kEnter));
  ASSERT_TRUE(vm_.wait_for_text(22, 34, "HAVE A GOOD DAY !"));
  const ProcessEnd end = vm_.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_TRUE(light_grey_on_black(vm_));
}

TEST_F(LinuxConsole, LongAnswerScrollsRowsOneToTwentyFour) {
  ASSERT_TRUE(pass_opening());
  ASSERT_TRUE(answer_ratings_before(2));
  ASSERT_TRUE(vm_.wait_for_screen(screen_with(rating_screen_texts(2)), InputPlace{22, 42}));

  // From row 22, column 42: 39 + 80 + 80 characters reach the end of row 24, whose wrap
  // scrolls rows 1-24 up one row; the last 56 of the 255 then stand on row 24.
  ASSERT_TRUE(type_answer(vm_, {22, 42}, std::string(255, '1')));
  auto full = weight_screen_scrolled_up();
  full.push_back({21, 40, "? " + std::string(39, '1')});
  full.push_back({22, 1, std::string(80, '1')});
  full.push_back({23, 1, std::string(80, '1')});
  full.push_back({24, 1, std::string(56, '1')});
  EXPECT_TRUE(vm_.wait_for_screen(screen_with(full), InputPlace{24, 57}));

  // Esc erases back across the rows to where the first character stood.
  ASSERT_TRUE(vm_.type("\x1b"));
  auto empty = weight_screen_scrolled_up();
  empty.push_back({21, 40, "? "});
  EXPECT_TRUE(vm_.wait_for_screen(screen_with(empty), InputPlace{21, 42}));

  ASSERT_TRUE(vm_.type("3"));
  ASSERT_TRUE(vm_.type(kEnter));
  EXPECT_TRUE(vm_.wait_for_screen(screen_with(rating_screen_texts(3)), InputPlace{22, 42}));
}

TEST_F(LinuxConsole, ErrorLineOnTheLastRowScrollsRowsOneToTwentyFour) {
  ASSERT_TRUE(pass_opening());
  ASSERT_TRUE(answer_ratings_before(2));
  ASSERT_TRUE(vm_.wait_for_screen(screen_with(rating_screen_texts(2)), InputPlace{22, 42}));

  // An answer that overflows single precision fills row 22 to column 80, so Enter leaves the
  // cursor on row 24: the error line's own line end scrolls rows 1-24 up one row.
  const std::string overflowing = std::string(35, ' ') + "1E39";
  ASSERT_TRUE(type_answer(vm_, {22, 42}, overflowing));
  ASSERT_TRUE(vm_.type(kEnter));
  const ProcessEnd end = vm_.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  auto texts = weight_screen_scrolled_up();
  texts.push_back({21, 40, "? " + overflowing});
  texts.push_back({24, 1, "Error 6  at pgm-ctr: 212 "});
  // The end of the run puts the shell's prompt on a line of its own, row 25 here.
  EXPECT_TRUE(vm_.wait_for_screen(screen_with(texts), InputPlace{25, 1}));
  EXPECT_TRUE(light_grey_on_black(vm_));
}

}  // namespace
}  // namespace cvrisk::e2e
