// The renderer draws a frame without touching the heap once its first frame has set up the
// memory it works in: counted with a replaced operator new over the standard run's frames,
// under each terminal type that cvrisk is tested on.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "allocations/counting_new.h"
#include "console/screen.h"
#include "fakes/standard_run.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

constexpr std::array<const char*, 8> kTestedTerms{
    "xterm-256color", "linux", "vt220", "vt100", "screen", "tmux-256color", "xterm-mono", "ansi"};

class FrameAllocations : public ::testing::TestWithParam<const char*> {};

TEST_P(FrameAllocations, NoneAfterTheFirstFrameOfTheStandardRun) {
  CapabilitiesRead read = read_capabilities(GetParam(), -1);
  ASSERT_TRUE(read.capabilities) << read.error;
  const Renderer renderer(std::move(*read.capabilities));
  const std::vector<Screen> screens = standard_run_screens();
  ASSERT_GT(screens.size(), 20U);
  TerminalState shown;
  renderer.render(shown, screens.front(), TerminalSize{});
  std::ostringstream allocating;  // each frame that allocated: its number, its bytes, how often
  for (std::size_t i = 1; i < screens.size(); ++i) {
    const std::size_t before = heap_allocations();
    const std::size_t bytes = renderer.render(shown, screens[i], TerminalSize{}).size();
    const std::size_t allocations = heap_allocations() - before;
    if (allocations != 0) {
      allocating << " frame " << i << " (" << bytes << " bytes): " << allocations << ";";
    }
  }
  EXPECT_EQ(allocating.str(), "") << "of " << screens.size() << " frames";
}

// A check that the count sees allocations at all.
TEST(FrameAllocations, TheCountSeesAnAllocation) {
  const std::size_t before = heap_allocations();
  const auto held = std::make_unique<std::vector<int>>(1000);
  EXPECT_GE(heap_allocations() - before, 2U);
}

INSTANTIATE_TEST_SUITE_P(Tested, FrameAllocations, ::testing::ValuesIn(kTestedTerms),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace cvrisk
