// Terminfo entries written to break a program that trusts them, compiled with tic into a
// folder of the test's own: whatever the entry says, the run ends within a few seconds and
// bounded memory, gives the terminal back and prints the report.
#include <functional>
#include <string>
#include <vector>

#include "e2e/entry_runs.h"
#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {
namespace {

// A reset of the pen 3000 bytes long, longer than a fixed store of the restore's strings would
// be: SGR 0, then cancel characters (CAN), which a terminal ignores outside a sequence.
const std::string kLongSgr0 = "\\E[0m" + [] {
  std::string cancels;
  for (int i = 0; i < 2996; ++i) cancels += "^X";
  return cancels;
}();

struct CraftedEntry {
  std::string name;
  std::string capabilities;  // tic's source form, after the name
};

const std::vector<CraftedEntry>& crafted_entries() {
  static const std::vector<CraftedEntry> kEntries = {
      // No other move, no erase: every change is made by addressing the cursor.
      {"cup-and-cr", "cols#80, lines#25, cr=\\r, cup=\\E[%i%p1%d;%p2%dH,"},
      {"cup-alone", "cols#80, lines#25, cup=\\E[%i%p1%d;%p2%dH,"},
      // Padding sent as pad characters (npc@): hundreds of millions of them as written, and a
      // delay that no int holds.
      {"cup-padded-99999", "cup=\\E[%i%p1%d;%p2%dH$<99999/>, npc@, use=vt100,"},
      {"cup-padded-9999999999", "cup=\\E[%i%p1%d;%p2%dH$<9999999999/>, npc@, use=vt100,"},
      // String parameters where the library is given numbers.
      {"cup-with-strings", "cup=\\E[%i%p1%s;%p2%sH, use=vt100,"},
      {"long-sgr0", "sgr0=" + kLongSgr0 + ", use=xterm-256color,"},
  };
  return kEntries;
}

class CraftedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string source;
    for (const CraftedEntry& entry : crafted_entries()) {
      source += "cvrisk-" + entry.name + "|crafted for a test,\n\t" + entry.capabilities + "\n";
    }
    write_file(entries_.file("crafted.src"), source);
    const PlainRun compiled =
        run_command({"tic", "-o", entries_.path(), entries_.file("crafted.src")});
    ASSERT_TRUE(compiled.end.exited_with(0)) << compiled.err;
  }

  ::testing::AssertionResult run(const std::string& name,
                                 const std::function<void(const PtySession&)>& after = {}) const {
    return run_under_entry("cvrisk-" + name, entries_.path(), after);
  }

 private:
  TempDir entries_;
};

TEST_F(CraftedEntries, EachRunEndsWithTheTerminalBackAndTheReportExact) {
  for (const CraftedEntry& entry : crafted_entries()) {
    EXPECT_TRUE(run(entry.name)) << entry.name;
  }
}

// The terminal's own colours are back after the run, however long the entry's reset of them:
// what is written after it (the line that tells where the report went) has them.
TEST_F(CraftedEntries, TheColoursComeBackWithALongSgr0) {
  EXPECT_TRUE(run("long-sgr0", [](const PtySession& session) {
    const std::vector<std::string> rows = session.screen_rows();
    int told = 0;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].starts_with("cvrisk: 1 copy appended")) told = static_cast<int>(row) + 1;
    }
    ASSERT_NE(told, 0) << session.dump();
    const CellView cell = session.cell(told, 1);
    EXPECT_TRUE(cell.foreground.is_default && cell.background.is_default)
        << "foreground " << cell.foreground.index << ", background " << cell.background.index;
  }));
}

}  // namespace
}  // namespace cvrisk::e2e
