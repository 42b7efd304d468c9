#include "terminal/terminal_capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace cvrisk {
namespace {

TEST(Padding, DelaysBecomePadCharactersAsTputsSendsThem) {
  Padding at_9600;
  at_9600.baud = 9600;
  Padding paced = at_9600;
  paced.xon = true;
  Padding slow = at_9600;
  slow.pb = 19200;  // padding only from 19200 baud on
  Padding no_pad_character = at_9600;
  no_pad_character.npc = true;
  Padding pad_x = at_9600;
  pad_x.pad = 'x';
  Padding fast = at_9600;
  fast.baud = 38400;
  const struct {
    const char* expanded;
    Padding padding;
    std::string sent;
  } cases[] = {
      {"\x1b[K$<3>", at_9600, std::string("\x1b[K") + std::string(3, '\0')},  // 3 ms, 9 bits each
      {"\x1b[J$<50>", at_9600, "\x1b[J" + std::string(53, '\0')},
      {"A$<2.5>B", at_9600, "A" + std::string(2, '\0') + "B"},    // tenths are cut off
      {"\x1b[K$<3>", paced, "\x1b[K"},                            // XON/XOFF: no delays
      {"\x1b[K$<3/>", paced, "\x1b[K" + std::string(3, '\0')},    // unless mandatory
      {"\x1b[K$<3*>", at_9600, "\x1b[K" + std::string(3, '\0')},  // one line affected
      {"\x1b[K$<3>", slow, "\x1b[K"},                             // below the padding speed
      {"\x1b[K$<3>", no_pad_character, "\x1b[K"},                 // a delay would be a wait
      {"\x1b[K$<3>", pad_x, "\x1b[Kxxx"},
      {"$5$", at_9600, "$5$"},        // not a delay
      {"a$<x>b", at_9600, "a$<x>b"},  // nor is this
      // An entry may ask for minutes, or for more than any number holds: a few hundred pad
      // characters at most.
      {"A$<99999/>", fast, "A" + std::string(kMostPadCharacters, '\0')},
      {"A$<9999999999/>$<7>", fast, "A" + std::string(kMostPadCharacters, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pad(c.expanded, c.padding), c.sent) << c.expanded;
  }
}

TEST(TerminalCapabilities, PartsSentAloneAreWorkedOutFromTheControlFunctions) {
  const struct {
    const char* clear;
    const char* sgr0;
    const char* civis;
    const char* cnorm;
    const char* erase_display;
    const char* pen_reset;
    const char* cursor_show;
  } cases[] = {
      // xterm: ED 2 after the move home; SGR 0 without the character set; DECTCEM alone.
      {"\x1b[H\x1b[2J", "\x1b(B\x1b[m", "\x1b[?25l", "\x1b[?12l\x1b[?25h", "\x1b[2J", "\x1b[m",
       "\x1b[?25h"},
      // linux: ED 0 from home erases what is below the cursor elsewhere; civis does more than
      // DECTCEM, so cnorm is sent whole.
      {"\x1b[H\x1b[J", "\x1b[m\x0f", "\x1b[?25l\x1b[?1c", "\x1b[?25h\x1b[?0c", "", "\x1b[m",
       "\x1b[?25h\x1b[?0c"},
      // ansi: SGR 0 with the primary font; no civis, so nothing hides the cursor.
      {"\x1b[H\x1b[J", "\x1b[0;10m", "", "", "", "\x1b[m", ""},
      // DECTCEM among other modes in one DECSET.
      {"\x1b[2J\x1b[H", "\x1b[m", "\x1b[?25l", "\x1b[?12;25h", "\x1b[2J", "\x1b[m", "\x1b[?25h"},
      // No SGR 0 to take out: all of sgr0.
      {"\x1b[H\x1b[J", "\x1b[27m", "", "\x1b[?25h", "", "\x1b[27m", "\x1b[?25h"},
  };
  for (const auto& c : cases) {
    TerminalCapabilities caps;
    caps.home = "\x1b[H";
    caps.clear = c.clear;
    caps.sgr0 = c.sgr0;
    caps.civis = c.civis;
    caps.cnorm = c.cnorm;
    caps.derive();
    EXPECT_EQ(caps.erase_display, c.erase_display) << c.clear;
    EXPECT_EQ(caps.pen_reset, c.pen_reset) << c.sgr0;
    EXPECT_EQ(caps.cursor_show, c.cursor_show) << c.cnorm;
  }
}

TEST(TerminalCapabilities, SgrSequencesAreTheOnesThatCanBeJoined) {
  EXPECT_TRUE(is_sgr("\x1b[m"));
  EXPECT_TRUE(is_sgr("\x1b[37;40m"));
  EXPECT_FALSE(is_sgr("\x1b(B\x1b[m"));
  EXPECT_FALSE(is_sgr("\x1b[38:5:1m"));
  EXPECT_FALSE(is_sgr("\x1b[5m$<2>"));
}

}  // namespace
}  // namespace cvrisk
