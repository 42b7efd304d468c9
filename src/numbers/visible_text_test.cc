/*
 * Runs visible_text over plain text, control bytes, valid UTF-8 and several kinds of malformed
 * UTF-8, comparing the whole result.
 */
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

}  // namespace
}  // namespace cvrisk
