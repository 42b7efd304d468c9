/*
 * Checks what read_capabilities makes of a terminal type: the refusals, the strings with their
 * numbers filled in, the fallback for a type without an entry, and the cost that a string is
 * planned with. Tests outside the fixture name types by their usual names and pass -1 instead of a
 * terminal. The OwnEntries tests compile entries with tic, point TERMINFO to them and open a
 * pseudo-terminal. Its output speed decides the padding, so a test sets the speed before it reads
 * an entry.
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

#include "console/screen.h"
#include "fakes/temp_dir.h"
#include "numbers/visible_text.h"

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
    const CapabilitiesRead read = read_capabilities(c.term, -1);
    EXPECT_FALSE(read.capabilities) << (c.term ? c.term : "unset");
    EXPECT_EQ(read.error, c.error);
  }
}

TEST(Terminfo, TheEntrysOwnStringsWithTheirParametersFilledIn) {
  const CapabilitiesRead read = read_capabilities("linux", -1);
  ASSERT_TRUE(read.capabilities) << read.error;
  const TerminalCapabilities& caps = *read.capabilities;
  EXPECT_EQ(caps.name, "linux");
  // terminfo counts rows and columns from 0.
  EXPECT_EQ(caps.cup.expand(24, 79), "\x1b[25;80H");
  EXPECT_EQ(caps.cup.expand(0, 0), "\x1b[1;1H");
  EXPECT_EQ(caps.hpa.expand(41), "\x1b[42G");
  // The region's last row is passed as an index, not as a count: rows 0 to 23 are sent as 1 to 24.
  EXPECT_EQ(caps.csr.expand(0, 23), "\x1b[1;24r");
  EXPECT_EQ(caps.setaf.expand(7), "\x1b[37m");
  EXPECT_TRUE(caps.indn.empty());  // the console has no SU
  EXPECT_EQ(caps.ind, "\n");
  EXPECT_TRUE(caps.bce);
  EXPECT_EQ(caps.colors, 8);
  EXPECT_EQ(caps.civis, "\x1b[?25l\x1b[?1c");
}

// The costs a frame is planned with come from a few expansions; for the tested entries they
// are the lengths of what is sent, for every value a frame uses.
TEST(Terminfo, CostsAreTheLengthsOfTheExpansionsForEveryValueUsed) {
  // The loops below run from 0 to one less than firsts and seconds. A position such as cup's row
  // therefore ends at kScreenRows - 1, while a count such as cuf's can be the whole width, hence
  // the + 1. A string with one parameter has 1 for seconds, so its second number stays 0.
  const struct {
    const char* name;
    ParameterString TerminalCapabilities::*member;
    int firsts;
    int seconds;
  } strings[] = {
      {"cup", &TerminalCapabilities::cup, kScreenRows, kScreenColumns},
      {"hpa", &TerminalCapabilities::hpa, kScreenColumns, 1},
      {"vpa", &TerminalCapabilities::vpa, kScreenRows, 1},
      {"cuf", &TerminalCapabilities::cuf, kScreenColumns + 1, 1},
      {"cub", &TerminalCapabilities::cub, kScreenColumns + 1, 1},
      {"cuu", &TerminalCapabilities::cuu, kScreenRows + 1, 1},
      {"cud", &TerminalCapabilities::cud, kScreenRows + 1, 1},
      {"ech", &TerminalCapabilities::ech, kScreenColumns + 1, 1},
      {"ich", &TerminalCapabilities::ich, kScreenColumns + 1, 1},
      {"dch", &TerminalCapabilities::dch, kScreenColumns + 1, 1},
      {"csr", &TerminalCapabilities::csr, 1, 255},
      {"indn", &TerminalCapabilities::indn, kScrollRows, 1},
  };
  for (const char* term : {"xterm-256color", "linux", "vt220", "vt100", "screen", "tmux-256color",
                           "xterm-mono", "ansi"}) {
    const CapabilitiesRead read = read_capabilities(term, -1);
    ASSERT_TRUE(read.capabilities) << term;
    for (const auto& string : strings) {
      // Groups as (*read.capabilities).*(string.member), because .* binds more loosely than the
      // unary star.
      const ParameterString& parameters = *read.capabilities.*string.member;
      // An entry may lack a string, as linux lacks indn; there is nothing to compare then.
      if (parameters.empty()) continue;
      for (int first = 0; first < string.firsts; ++first) {
        for (int second = 0; second < string.seconds; ++second) {
          // ASSERT ends the test at the first mismatch; with EXPECT, one wrong cost for cup could
          // print a message for every cell of the screen.
          ASSERT_EQ(parameters.cost(first, second),
                    static_cast<int>(parameters.expand(first, second).size()))
              << term << " " << string.name << " " << first << "," << second;
        }
      }
    }
  }
}

TEST(Terminfo, ATypeWithoutAnEntryGetsTheBuiltInXtermSet) {
  const CapabilitiesRead read = read_capabilities("cvrisk-no-such-terminal", -1);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->name, "xterm (built in)");
  EXPECT_EQ(read.capabilities->indn.expand(2), "\x1b[2S");
  // Colours 8 to 15 are the bright ones, sent as 90 and up: 90 + (9 - 8) = 91. Adding 9 to 30
  // would give 39, which selects the default colour instead.
  EXPECT_EQ(read.capabilities->setaf.expand(9), "\x1b[91m");
}

// Entries of our own, compiled with tic into a folder that TERMINFO points to.
class OwnEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string source = folder_.file("entries.src");
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before tic reads it. In cvrisk-odd, cud adds a zero by a condition: 3 gives 03,
    // 12 gives 12. Its cuu prints the number, raises it with %i and prints it again: 5 gives 5;6.
    // Its setaf turns 3 into 33, and 9 into 91 by way of 9 - 8 = 1.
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
                             "\tindn=\\E[%p1%d$<1>S%p1%d$<3>,\n"
                             "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m,\n"
                             "\tsetab=\\E[4%p1%dm,\n"
                             "cvrisk-swapped|the column before the row, a long delay,\n"
                             "\tpad=*, cup=\\E[%i%p2%d;%p1%dH$<20>, hpa=\\E[%i%p1%dG$<2>,\n"
                             // What an entry may say that a frame must survive.
                             "cvrisk-long-delay|a delay far beyond any line,\n"
                             "\tcup=\\E[%i%p1%d;%p2%dH$<99999/>, el=\\E[K$<9999999999/>,\n"
                             "cvrisk-string-cup|cup that takes a string,\n"
                             "\tcr=\\r, cup=\\E[%p1%s;%p2%sH,\n"
                             "cvrisk-wide-cup|cup with a field thousands of digits wide,\n"
                             "\tcr=\\r, cup=\\E[%p1%5000d;%p2%dH, hpa=\\E[%p1%lG,\n";
    const std::string compile = "tic -x -o " + folder_.path() + " " + source + " 2>&1";
    // A failed ASSERT in SetUp keeps the test's body from running, so no test reads entries that
    // tic did not compile.
    ASSERT_EQ(std::system(compile.c_str()), 0);
    const char* old = std::getenv("TERMINFO");
    // Copied before the setenv below, which may invalidate the text that getenv points to.
    if (old != nullptr) old_terminfo_ = old;
    setenv("TERMINFO", folder_.path().c_str(), 1);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  // GoogleTest calls this even after a failed ASSERT in SetUp. The descriptors may then still be
  // -1, for which close only returns an error.
  void TearDown() override {
    if (old_terminfo_) {
      setenv("TERMINFO", old_terminfo_->c_str(), 1);
    } else {
      unsetenv("TERMINFO");
    }
    close(master_);
    close(slave_);
  }
  // Changes only the output speed and keeps the other modes as read. A pseudo-terminal stores the
  // speed without slowing down to it, so a low speed costs the test no time. A failed ASSERT
  // leaves this helper, not the test that called it.
  void set_speed(speed_t speed) {
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    cfsetospeed(&modes, speed);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
  }

  TempDir folder_;
  // Empty when TERMINFO was not set, which TearDown must tell apart from set to an empty string.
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
  EXPECT_EQ(read.capabilities->cup.expand(1, 2), "\x1b[2;3H" + std::string(21, '\0'));
  // 3 ms at 9600 baud are 9600 * 3 / 9000 = 3.2 characters, cut to 3.
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));

  set_speed(B300);
  // Read again, because el is a finished string that holds the padding for the speed at the time
  // of the read.
  read = read_capabilities("cvrisk-padded", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cup.expand(1, 2), "\x1b[2;3H");
  EXPECT_EQ(read.capabilities->el, "\x1b[K");  // 3 ms at 300 baud: no whole character

  set_speed(B9600);
  read = read_capabilities("cvrisk-paced", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cup.expand(1, 2), "\x1b[2;3H");
  // xon drops the plain delay of cup, but the slash makes el's delay mandatory, so its 3
  // characters stay.
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));
}

// Whatever delay an entry asks for, a string sends a bounded number of pad characters.
TEST_F(OwnEntries, AnyDelayIsCutToAFewHundredPadCharacters) {
  set_speed(B38400);
  const CapabilitiesRead read = read_capabilities("cvrisk-long-delay", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  const std::string address = "\x1b[2;3H";
  // Uncut, 99999 ms at 38400 baud would be 38400 * 99999 / 9000, about 426,662 pad characters for
  // one cursor move.
  EXPECT_EQ(read.capabilities->cup.expand(1, 2), address + std::string(kMostPadCharacters, '\0'));
  // The cost counts the pad characters too: the 6 bytes of the address plus the limit.
  EXPECT_EQ(read.capabilities->cup.cost(1, 2),
            static_cast<int>(address.size() + kMostPadCharacters));
  // The delay of el, 9999999999, is more than a 32-bit int holds; it must end at the same limit
  // and not wrap to a small or negative number.
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(kMostPadCharacters, '\0'));
}

// Printed with widths, characters, conditions and arithmetic, a string's cost may be a byte or
// two from its length, never more.
TEST_F(OwnEntries, StringsThatAreNotPlainNumbersCostAboutTheirLength) {
  // Gives the delays inside the strings a length: the 2 ms in cuf are 9600 * 2 / 9000 = 2.1, so 2
  // characters.
  set_speed(B9600);
  for (const char* term : {"cvrisk-odd", "cvrisk-swapped"}) {
    const CapabilitiesRead read = read_capabilities(term, slave_);
    ASSERT_TRUE(read.capabilities) << term << ": " << read.error;
    const TerminalCapabilities& caps = *read.capabilities;
    for (const ParameterString* string :
         {&caps.cup, &caps.hpa, &caps.vpa, &caps.cuf, &caps.cub, &caps.cuu, &caps.cud, &caps.ech,
          &caps.csr, &caps.ich, &caps.indn, &caps.setaf, &caps.setab}) {
      // cvrisk-swapped defines only cup and hpa of these.
      if (string->empty()) continue;
      // The second number is half the first, so the two often differ in digits, as 10 and 5 do; a
      // cost that mixed them up would show where their formats differ.
      for (int first = 0; first <= kScreenColumns; ++first) {
        const std::string expanded = string->expand(first, first / 2);
        EXPECT_LE(std::abs(string->cost(first, first / 2) - static_cast<int>(expanded.size())), 2)
            << term << " " << visible_text(std::string(string->raw())) << " at " << first;
      }
    }
  }
}

// A string parameter would make tiparm read a number as a pointer, and a field thousands of
// digits wide would make every move that long: such strings count as missing.
TEST_F(OwnEntries, AHardcopyTerminalOrOneWithoutUsableCursorAddressingIsRefused) {
  for (const char* term :
       {"cvrisk-hardcopy", "cvrisk-nocup", "cvrisk-string-cup", "cvrisk-wide-cup"}) {
    // These types have entries, so they must not get the built-in xterm set that a type without
    // one gets.
    const CapabilitiesRead read = read_capabilities(term, slave_);
    EXPECT_FALSE(read.capabilities) << term;
    // The line is the same whatever made the entry unusable, and the same as for dumb.
    EXPECT_EQ(read.error,
              std::string("the terminal type (TERM=") + term + ") cannot place the cursor");
  }
}

}  // namespace
}  // namespace cvrisk
