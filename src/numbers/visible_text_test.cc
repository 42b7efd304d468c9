#include "numbers/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cvrisk {
namespace {

TEST(VisibleText, ShowsWhatCouldActOnTheTerminalAsEscapes) {
  struct Case {
    // A std::string, not a C string, so that the row with an embedded NUL keeps all 8 bytes.
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\x9b2J"
  // would read the 2 as part of the number.
  const Case cases[] = {
      {"lp: Error - The printer or class does not exist.",
       "lp: Error - The printer or class does not exist."},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb\rc\x7f", "a\\x09b\\x0dc\\x7f"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // C1 CSI as UTF-8
      {"\x9b"
       "2J",
       "\\x9b2J"},                          // C1 CSI as one byte
      {"\xc3", "\\xc3"},                    // cut short
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(visible_text(c.text), c.shown) << c.shown;
}

TEST(FittedLines, BreaksALongLineAtABlankOrElseAtTheWidth) {
  const std::string path(60, 'p');  // no blank in it
  std::string accents;              // one column each, two bytes each
  for (int i = 0; i < 14; ++i) accents += "\u00e9";
  struct Case {
    std::string text;
    std::size_t width;
    std::string fitted;
  } cases[] = {
      {"cvrisk: short\nsecond\n", 30, "cvrisk: short\nsecond\n"},
      {"cvrisk: 12345 789012\n", 20, "cvrisk: 12345 789012\n"},  // 20 columns stay
      {"cvrisk: one two three four\n", 21, "cvrisk: one two three\ncvrisk:   four\n"},
      {"cvrisk: one two   three four\n", 21, "cvrisk: one two\ncvrisk:   three four\n"},
      {"cvrisk: " + path + "\n", 40,
       "cvrisk: " + path.substr(0, 32) + "\ncvrisk:   " + path.substr(32, 28) + "\n"},
      // A word too long for any line fills the line it starts on.
      {"cvrisk: printer " + path + ": gone\n", 40,
       "cvrisk: printer " + path.substr(0, 24) + "\ncvrisk:   " + path.substr(24, 30) +
           "\ncvrisk:   " + path.substr(54) + ": gone\n"},
      // Never split within a character.
      {"cvrisk: " + accents + "\n", 21,
       "cvrisk: " + accents.substr(0, 26) + "\ncvrisk:   " + accents.substr(26) + "\n"},
      {"cvrisk: trailing         \n", 21, "cvrisk: trailing\n"},
      {"cvrisk: a b c d e f\n", 10, "cvrisk: a\nb c d e f\n"},  // no room for the continuation
      {"no end", 20, "no end\n"},
      {"\n", 20, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fitted_lines(c.text, c.width), c.fitted) << c.text;
}

}  // namespace
}  // namespace cvrisk
