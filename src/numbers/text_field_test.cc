/*
 * Checks both results of parse_text_field, the text returned and the position it leaves behind. A
 * table covers single calls from position 0, with blanks, quotes, commas and empty input; a second
 * test feeds the position of one call into the next.
 */
#include "numbers/text_field.h"

#include <gtest/gtest.h>

#include <string>

namespace cvrisk {
namespace {

TEST(ParseTextField, ReadsTheTextOfEachTypedLine) {
  struct TextCase {
    const char* line;
    const char* text;
    std::size_t after;
  };
  const TextCase cases[] = {
      {"YES", "YES", 3},
      {"yes", "yes", 3},
      {"  YES", "YES", 5},
      {"YES ", "YES ", 4},
      {"YES,NO", "YES", 4},
      {"Y E S", "Y E S", 5},
      {"\"YES\"", "YES", 5},
      {"\"YES", "YES", 4},
      {"\"A,B\"", "A,B", 5},
      {"", "", 0},
      {"   ", "", 3},
      {",YES", "", 1},
      // After a closing quote the blanks and one comma go; the rest stays unread.
      {"\"NO\"  , YES", "NO", 7},
      {"\"NO\"x", "NO", 4},
      {" \"\" ", "", 4},
  };
  for (const TextCase& c : cases) {
    std::size_t position = 0;
    EXPECT_EQ(parse_text_field(c.line, position), c.text) << "line \"" << c.line << "\"";
    EXPECT_EQ(position, c.after) << "line \"" << c.line << "\"";
  }
}

TEST(ParseTextField, StartsAtTheReadPosition) {
  std::size_t position = 0;
  const std::string line = "A,  B C,D";
  EXPECT_EQ(parse_text_field(line, position), "A");
  EXPECT_EQ(parse_text_field(line, position), "B C");
  // The calls leave the position at 2, 8 and then 9, the length of the line.
  EXPECT_EQ(parse_text_field(line, position), "D");
  // Reading on at the end gives an empty field and does not move, so the caller must compare the
  // position with the size to tell this from a blank field.
  EXPECT_EQ(parse_text_field(line, position), "");
  EXPECT_EQ(position, line.size());
}

}  // namespace
}  // namespace cvrisk
