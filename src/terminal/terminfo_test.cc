#include "terminal/terminfo.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/temp_dir.h"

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
  EXPECT_EQ(caps.cursor_address(25, 80), "\x1b[25;80H");
  EXPECT_EQ(caps.cursor_address(1, 1), "\x1b[1;1H");
  EXPECT_EQ(TerminalCapabilities::at(caps.hpa, 42), "\x1b[42G");
  EXPECT_EQ(TerminalCapabilities::at(caps.csr, 24), "\x1b[1;24r");
  EXPECT_EQ(TerminalCapabilities::at(caps.setaf, 7), "\x1b[37m");
  EXPECT_EQ(TerminalCapabilities::at(caps.setaf, 8), "");  // eight colours
  EXPECT_TRUE(caps.indn.empty());                          // the console has no SU
  EXPECT_EQ(caps.ind, "\n");
  EXPECT_TRUE(caps.bce);
  EXPECT_EQ(caps.colors, 8);
  EXPECT_EQ(caps.civis, "\x1b[?25l\x1b[?1c");
}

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
  void SetUp() override {
    const std::string source = folder_.file("entries.src");
    std::ofstream(source) << "cvrisk-padded|padded,\n"
                             "\tcols#80, lines#25, pb#1200,\n"
                             "\tcup=\\E[%i%p1%d;%p2%dH$<20>, el=\\E[K$<3/>, sgr0=\\E[m,\n"
                             "cvrisk-paced|paced,\n"
                             "\txon, cup=\\E[%i%p1%d;%p2%dH$<20>, el=\\E[K$<3/>,\n"
                             "cvrisk-hardcopy|hardcopy,\n"
                             "\thc, cr=\\r,\n"
                             "cvrisk-nocup|no cursor address,\n"
                             "\tcr=\\r, cud1=\\n, el=\\E[K,\n";
    const std::string compile = "tic -x -o " + folder_.path() + " " + source + " 2>&1";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    const char* old = std::getenv("TERMINFO");
    if (old != nullptr) old_terminfo_ = old;
    setenv("TERMINFO", folder_.path().c_str(), 1);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    if (old_terminfo_) {
      setenv("TERMINFO", old_terminfo_->c_str(), 1);
    } else {
      unsetenv("TERMINFO");
    }
    close(master_);
    close(slave_);
  }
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
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));

  set_speed(B300);
  read = read_capabilities("cvrisk-padded", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cursor_address(2, 3), "\x1b[2;3H");
  EXPECT_EQ(read.capabilities->el, "\x1b[K");  // 3 ms at 300 baud: no whole character

  set_speed(B9600);
  read = read_capabilities("cvrisk-paced", slave_);
  ASSERT_TRUE(read.capabilities) << read.error;
  EXPECT_EQ(read.capabilities->cursor_address(2, 3), "\x1b[2;3H");
  EXPECT_EQ(read.capabilities->el, "\x1b[K" + std::string(3, '\0'));
}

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
