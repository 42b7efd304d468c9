/*
 * Checks read_capabilities against the terminfo library itself. Some tests compare single strings
 * with literals. Others go through expect_tables_as_tiparm_expands_them, which reads a type, loads
 * the same entry with setupterm and walks kTables, comparing each stored string with what tiparm
 * and pad make of the entry's raw one. The OwnEntries fixture compiles its own entries and opens a
 * pseudo-terminal, so that delays and odd parameter forms can be tested at a chosen line speed.
 * The library keeps the current entry in the global cur_term, so a read must be finished before
 * the check loads its own copy.
 */
#include "terminal/terminfo.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "fakes/temp_dir.h"
#include "numbers/visible_text.h"

// Last: it defines a macro for the long name of every capability, and one of them is a member
// of TerminalCapabilities.
#include <term.h>
#undef cursor_address

namespace cvrisk {
namespace {

TEST(Terminfo, TypesThatCannotPlaceTheCursorAreRefusedWithALineThatNamesThem) {
  const struct {
    const char* term;
    const char* error;
  } cases[] = {
      {nullptr, "TERM is not set, so the terminal type is unknown"},
      {"", "the terminal type (TERM=) cannot place the cursor"},
      {"dumb", "the terminal type (TERM=dumb) cannot place the cursor"},  // no cup
      {"unknown", "the terminal type (TERM=unknown) cannot place the cursor"},
  };
  for (const auto& c : cases) {
    // The descriptor -1 is no terminal, so there is no line speed to take padding from.
    const CapabilitiesRead read = read_capabilities(c.term, -1);
    EXPECT_FALSE(read.capabilities) << (c.term ? c.term : "unset");
    EXPECT_EQ(read.error, c.error);
  }
}

TEST(Terminfo, TheEntrysOwnStringsWithTheirParametersFilledIn) {
  // This needs a linux entry on the machine: without one the built-in set would come back, under
  // another name.
  const CapabilitiesRead read = read_capabilities("linux", -1);
  ASSERT_TRUE(read.capabilities) << read.error;
  const TerminalCapabilities& caps = *read.capabilities;
  EXPECT_EQ(caps.name, "linux");
  EXPECT_EQ(caps.cursor_address(25, 80), "\x1b[25;80H");
  EXPECT_EQ(caps.cursor_address(1, 1), "\x1b[1;1H");
  EXPECT_EQ(TerminalCapabilities::at(caps.hpa, 42), "\x1b[42G");
  // The index is the last row of the region, which starts at the top: 24 becomes the parameters 0
  // and 23, and the entry's %i raises them to 1 and 24.
  EXPECT_EQ(TerminalCapabilities::at(caps.csr, 24), "\x1b[1;24r");
  EXPECT_EQ(TerminalCapabilities::at(caps.setaf, 7), "\x1b[37m");
  EXPECT_EQ(TerminalCapabilities::at(caps.setaf, 8), "");  // eight colours
  EXPECT_TRUE(caps.indn.empty());                          // the console has no SU
  EXPECT_EQ(caps.ind, "\n");
  EXPECT_TRUE(caps.bce);
  EXPECT_EQ(caps.colors, 8);
  EXPECT_EQ(caps.civis, "\x1b[?25l\x1b[?1c");
}

// The tables of TerminalCapabilities, each with the parameters its header gives each index.
using Parameters = std::optional<std::pair<long, long>>;
// One row of the comparison: the terminfo name to ask the library for, the member that should hold
// its expansions, and the rule that turns an index into tiparm's parameters.
struct Table {
  const char* name;
  Expansions TerminalCapabilities::*member;
  // The highest index, inclusive, so a filled table has last + 1 strings, counting the one at
  // index 0.
  int last;
  // None for an index left empty; `colours` is the entry's number of colours.
  Parameters (*parameters)(int index, int colours);
};
// The index is the count itself. Moving or erasing by 0 has no string, so index 0 stays empty; the
// second parameter is a filler.
Parameters by_count(int index, int) {
  if (index < 1) return std::nullopt;
  return std::pair<long, long>(index, 0);
}
// Positions count from 1 here but from 0 in terminfo. Column 42 is passed as 41, and an entry with
// %i prints 42 again.
Parameters by_position(int index, int) {
  if (index < 1) return std::nullopt;
  return std::pair<long, long>(index - 1, 0);
}
// Index 0 is a real colour, unlike in the other tables, and the empty strings are at the end. With
// 8 colours, 0 to 7 have a string and 8 does not; with 0 colours none has.
Parameters by_colour(int index, int colours) {
  if (index >= std::min(colours, TerminalCapabilities::kColours)) return std::nullopt;
  return std::pair<long, long>(index, 0);
}
// The cup table is flat, row after row, with one index for each cell of the screen and index 0
// unused.
constexpr int kPositions = kScreenRows * kScreenColumns;
const Table kTables[] = {
    {"cup", &TerminalCapabilities::cup, kPositions,
     [](int index, int) -> Parameters {
       if (index < 1) return std::nullopt;
       // Undoes the flat numbering. If a row had 80 columns, index 80 would give row 0, column 79,
       // and index 81 row 1, column 0.
       return std::pair<long, long>((index - 1) / kScreenColumns, (index - 1) % kScreenColumns);
     }},
    {"hpa", &TerminalCapabilities::hpa, kScreenColumns, by_position},
    {"vpa", &TerminalCapabilities::vpa, kScreenRows, by_position},
    {"cuf", &TerminalCapabilities::cuf, TerminalCapabilities::kCount, by_count},
    {"cub", &TerminalCapabilities::cub, TerminalCapabilities::kCount, by_count},
    {"cuu", &TerminalCapabilities::cuu, kScreenRows, by_count},
    {"cud", &TerminalCapabilities::cud, kScreenRows, by_count},
    {"ech", &TerminalCapabilities::ech, TerminalCapabilities::kCount, by_count},
    {"ich", &TerminalCapabilities::ich, TerminalCapabilities::kCount, by_count},
    {"dch", &TerminalCapabilities::dch, TerminalCapabilities::kCount, by_count},
    {"csr", &TerminalCapabilities::csr, TerminalCapabilities::kRegionRows,
     [](int index, int) -> Parameters {
       if (index < 1) return std::nullopt;
       return std::pair<long, long>(0, index - 1);
     }},
    {"indn", &TerminalCapabilities::indn, kScrollRows, by_count},
    {"setaf", &TerminalCapabilities::setaf, TerminalCapabilities::kColours - 1, by_colour},
    {"setab", &TerminalCapabilities::setab, TerminalCapabilities::kColours - 1, by_colour},
};

// Checks each string of each table that read_capabilities gives `term` against the entry's own
// string as tiparm expands it, padded as tputs would at `baud` (that of `fd`, 0 for none).
// False, checking nothing, when there is no such entry.
bool expect_tables_as_tiparm_expands_them(const char* term, int fd, int baud) {
  // The read comes before setupterm because it uses the same library and lets its entry go; after
  // it, cur_term would no longer be sure to be the entry that the calls below ask.
  const CapabilitiesRead read = read_capabilities(term, fd);
  int status = 0;
  // With a status pointer given, setupterm returns an error instead of printing a message and
  // ending the process.
  if (setupterm(term, fd, &status) != 0) {  // curses' OK
    if (cur_term != nullptr) del_curterm(cur_term);
    return false;
  }
  EXPECT_TRUE(read.capabilities) << term << ": " << read.error;
  if (read.capabilities) {
    Padding padding;
    // tigetflag gives 0 for an absent flag and -1 for a name that is not a flag, so only a
    // positive answer counts as set.
    padding.xon = tigetflag("xon") > 0;
    padding.pb = tigetnum("pb");
    padding.npc = tigetflag("npc") > 0;
    const char* pad_character = tigetstr("pad");
    // An entry without a pad string is padded with NUL characters.
    padding.pad = pad_character == nullptr ? '\0' : pad_character[0];
    padding.baud = baud;
    // tigetnum answers -1 for an entry without colors. Raised to 0, it makes by_colour expect
    // every colour string to be empty.
    const int colours = std::max(tigetnum("colors"), 0);
    for (const Table& table : kTables) {
      // The star binds before .*, so this takes the capabilities out of the optional first and
      // then picks the table's member.
      const Expansions& got = *read.capabilities.*table.member;
      const char* raw = tigetstr(table.name);
      if (raw == nullptr) {
        // A capability that the entry lacks must give an empty table, not a table of empty
        // strings.
        EXPECT_TRUE(got.empty()) << term << " " << table.name;
        continue;
      }
      // The size is checked first so that got[index] below stays within the table.
      if (got.size() != table.last + 1) {
        ADD_FAILURE() << term << " " << table.name << " has " << got.size() << " strings";
        continue;
      }
      for (int index = 0; index <= table.last; ++index) {
        const Parameters parameters = table.parameters(index, colours);
        // tiparm returns a buffer of the library's that a later call may overwrite, so the result
        // is used up in the next statement before the loop goes round.
        const char* expanded =
            parameters ? tiparm(raw, parameters->first, parameters->second) : nullptr;
        const std::string want = expanded == nullptr ? "" : pad(expanded, padding);
        // One message for a table, not one for each of its thousands of strings.
        if (got[index] != want) {
          ADD_FAILURE() << term << " " << table.name << "[" << index << "] is \""
                        << visible_text(got[index]) << "\", not \"" << visible_text(want) << "\"";
          break;
        }
      }
    }
  }
  // Frees the entry that setupterm loaded, so that checking several types in a row does not pile
  // them up.
  del_curterm(cur_term);
  return true;
}

// Types without an entry on this machine are passed over, and the test is skipped only if that
// leaves none. No terminal is given, so the baud is 0.
TEST(Terminfo, EachTablesStringsAreTiparmsExpansionsOfTheEntrysOwnString) {
  int checked = 0;
  for (const char* term : {"xterm-256color", "linux", "vt220", "vt100", "screen", "tmux-256color",
                           "xterm-mono", "ansi"}) {
    checked += expect_tables_as_tiparm_expands_them(term, -1, 0) ? 1 : 0;
  }
  if (checked == 0) GTEST_SKIP() << "none of the terminal types has an entry here";
}

// A missing entry is not an error, unlike a type that cannot place the cursor. Colour 9 is a
// bright one, which xterm numbers from 90: 90 + (9 - 8) = 91.
TEST(Terminfo, ATypeWithoutAnEntryGetsTheBuiltInXtermSet) {
  const CapabilitiesRead read = read_capabilities("cvrisk-no-such-terminal", -1);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->name, "xterm (built in)");
  EXPECT_EQ(TerminalCapabilities::at(read.capabilities->indn, 2), "\x1b[2S");
  EXPECT_EQ(TerminalCapabilities::at(read.capabilities->setaf, 9), "\x1b[91m");
}

// Entries of our own, compiled with tic into a folder that TERMINFO points to.
class OwnEntries : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    const std::string source = folder_.file("entries.src");
    // The temporary stream is closed at the end of this statement, so the whole source is on disk
    // before tic reads it. The doubled backslashes reach tic as single ones.
    std::ofstream(source) << "cvrisk-padded|padded,\n"
                             "\tcols#80, lines#25, pb#1200,\n"
                             "\tcup=\\E[%i%p1%d;%p2%dH$<20>, el=\\E[K$<3/>, sgr0=\\E[m,\n"
                             "cvrisk-paced|paced,\n"
                             "\txon, cup=\\E[%i%p1%d;%p2%dH$<20>, el=\\E[K$<3/>,\n"
                             "cvrisk-hardcopy|hardcopy,\n"
                             "\thc, cr=\\r,\n"
                             "cvrisk-nocup|no cursor address,\n"
                             "\tcr=\\r, cud1=\\n, el=\\E[K,\n"
                             // Numbers of a fixed width, characters, conditions, arithmetic,
                             // the parameters swapped or printed more than twice, and delays
                             // before or after the last number.
                             "cvrisk-odd|numbers that are not plain,\n"
                             "\tcolors#16,\n"
                             "\tcup=\\E[%i%p1%02d;%p2%03dH, hpa=\\E[%p1%' '%+%cG,\n"
                             "\tvpa=\\E[%i%p1%dd$<5>, cuf=\\E[%p1%d$<2>C%%,\n"
                             "\tcub=\\E[%p1%d;%p1%dD, cuu=\\E[%p1%d%i;%p1%dA,\n"
                             "\tcud=\\E[%?%p1%{9}%>%t%p1%d%e0%p1%d%;B, ech=\\E[%p1%{1}%-%dX,\n"
                             "\tcsr=\\E[%i%p2%d;%p1%dr, ich=\\E[%p1%d@\\E[%p1%d@\\E[%p1%d@,\n"
                             "\tdch=\\E[%p1%d$<1>P%p1%d, indn=\\E[%p1%dS$<3>,\n"
                             "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m,\n"
                             "\tsetab=\\E[4%p1%dm,\n"
                             "cvrisk-swapped|the column before the row, a long delay,\n"
                             "\tpad=*, cup=\\E[%i%p2%d;%p1%dH$<20>, hpa=\\E[%i%p1%dG$<2>,\n";
    const std::string compile = "tic -x -o " + folder_.path() + " " + source + " 2>&1";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    const char* old = std::getenv("TERMINFO");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    if (old != nullptr) old_terminfo_ = old;
    setenv("TERMINFO", folder_.path().c_str(), 1);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    // A pseudo-terminal has terminal modes, so set_speed can give it an output speed without any
    // real line.
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  // TERMINFO belongs to the whole process, so it is put back for the tests that follow; a variable
  // that was unset is removed, not set to an empty string.
  void TearDown() override {
    if (old_terminfo_) {
      setenv("TERMINFO", old_terminfo_->c_str(), 1);
    } else {
      unsetenv("TERMINFO");
    }
    close(master_);
    close(slave_);
  }
  // Call it before read_capabilities, which puts the padding into the strings it returns; a later
  // change of speed does not alter them.
  void set_speed(speed_t speed) {
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    cfsetospeed(&modes, speed);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
  }

  TempDir folder_;
  std::optional<std::string> old_terminfo_;
  int master_ = -1;
  int slave_ = -1;
};

// At 9600 baud, 20 ms are 21 characters of 9 bits; below the entry's 1200 baud, only the
// mandatory delay (/) is kept; with XON/XOFF the terminal paces itself.
TEST_F(OwnEntries, PaddingIsWhatTputsWouldSendAtTheLinesSpeed) {
  set_speed(B9600);
  CapabilitiesRead read = read_capabilities("cvrisk-padded", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cursor_address(2, 3), "\x1b[2;3H" + std::string(21, '\0'));
  // 9600 baud for 3 ms is 28.8 bits, or 3.2 characters of 9 bits, cut to 3.
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));

  set_speed(B300);
  read = read_capabilities("cvrisk-padded", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  // The 20 ms delay has no slash and 300 is below pb#1200, so it is dropped altogether.
  EXPECT_EQ(read.capabilities->cursor_address(2, 3), "\x1b[2;3H");
  EXPECT_EQ(read.capabilities->el, "\x1b[K");  // 3 ms at 300 baud: no whole character

  set_speed(B9600);
  read = read_capabilities("cvrisk-paced", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cursor_address(2, 3), "\x1b[2;3H");
  // XON/XOFF removes the delay of cup, but the one of el is marked with a slash and stays.
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));
}

TEST_F(OwnEntries, StringsThatAreNotPlainNumbersComeOutAsTiparmExpandsThem) {
  set_speed(B9600);
  // In cvrisk-odd, cud writes 5 as 05 but 12 as 12, cuu prints 3 and then 4 for a count of 3
  // because %i comes between, and setaf turns colour 10 into 92. cvrisk-swapped pads with
  // asterisks.
  for (const char* term : {"cvrisk-odd", "cvrisk-swapped", "cvrisk-padded"}) {
    // The 9600 must match the speed set above. A false result is a failure here, since SetUp
    // compiled these entries.
    EXPECT_TRUE(expect_tables_as_tiparm_expands_them(term, slave_, 9600)) << term;
  }
}

// Both types do have an entry, so the built-in xterm set must not stand in for them. The second
// can move down and erase, yet has no cup.
TEST_F(OwnEntries, AHardcopyTerminalOrOneWithoutCursorAddressingIsRefused) {
  for (const char* term : {"cvrisk-hardcopy", "cvrisk-nocup"}) {
    const CapabilitiesRead read = read_capabilities(term, slave_);
    EXPECT_FALSE(read.capabilities) << term;
    EXPECT_EQ(read.error,
              std::string("the terminal type (TERM=") + term + ") cannot place the cursor");
  }
}

}  // namespace
}  // namespace cvrisk
