// The standard run with a report under every terminfo entry installed here (ncurses-base and
// ncurses-term): an entry is outside input, and whatever it says the run must end, give the
// terminal back and print the report. The entries are split into shards that CTest runs side
// by side.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e/entry_runs.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

constexpr int kShards = 16;

// Every entry's name that `toe -a` lists, once.
const std::vector<std::string>& installed_entries() {
  static const std::vector<std::string> kEntries = [] {
    const PlainRun listed = run_command({"toe", "-a"});
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < listed.out.size()) {
      const std::size_t end = std::min(listed.out.find('\n', at), listed.out.size());
      const std::string line = listed.out.substr(at, end - at);
      const std::size_t name_end = line.find_first_of(" \t");
      if (!line.empty()) names.insert(line.substr(0, name_end));
      at = end + 1;
    }
    return std::vector<std::string>(names.begin(), names.end());
  }();
  return kEntries;
}

class EveryEntry : public ::testing::TestWithParam<int> {};

TEST_P(EveryEntry, TheStandardRunEndsWithTheTerminalBackAndTheReportExact) {
  const std::vector<std::string>& entries = installed_entries();
  // Both packages together hold well over a thousand; fewer means one of them is missing.
  ASSERT_GT(entries.size(), 1500U) << "is ncurses-term installed?";
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < entries.size(); i += kShards) {
    EXPECT_TRUE(run_under_entry(entries[i])) << "TERM=" << entries[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryEntry, ::testing::Range(0, kShards));

}  // namespace
}  // namespace cvrisk::e2e
