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

// A VM of its own for each test, booted before it.
class LinuxConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vm_.boot()); }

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

}  // namespace
}  // namespace cvrisk::e2e
