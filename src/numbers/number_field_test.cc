/*
 * Checks parse_number_field with tables of typed lines, looking at the value read, the sign of a
 * zero and the position left behind. The sign has a test of its own because +0 and -0 compare
 * equal. The position has one because the value alone does not show how much of the line was
 * consumed.
 */
#include "numbers/number_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace cvrisk {
namespace {

struct FieldCase {
  const char* line;
  // Extended rather than double, which would round 999999999999999999 up to 10^18.
  Extended value;
};

TEST(ParseNumberField, ReadsTheValueOfEachTypedLine) {
  const FieldCase cases[] = {
      {"5", 5},
      {"  5", 5},
      {"5 ", 5},
      {"+5", 5},
      {"-1", -1},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"12abc", 12},
      {"1,5", 1},
      {"1 5", 1},
      {"5-3", 5},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"- 5", 0},
      {"1E2", 100},
      {"1e2", 100},
      {"1D2", 100},
      {"1d+2", 100},
      {"1E-1", 1.0L / 10},
      {"0.5E1", 5},
      {"5.E1", 50},
      {"5E", 0},
      {"5E+", 0},
      {"5Ex", 0},
      {"1.2.3", 1.2L},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&17", 15},
      {"&O17", 15},
      {"&Q17", 15},
      {"&o17", 15},
      {"&18", 1},
      {"&B101", 5},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&H10000", 0},
      {"&H", 0},
      {"&", 0},
      {"& 5", 0},
      // 18 digits are the most, leading and fraction zeros counted.
      {"999999999999999999", 999999999999999999.0L},
      {"1000000000000000000", 0},
      {"0000000000000000001", 0},
      {".000000000000000001", 1e-18L},
      {"1E39", 1e39L},
      {"1E306", 1e306L},
      {"1E307", 0},
      {"1E-306", 1.0L / 1e306L},  // divided by 10^306, not the nearest 10^-306
      {"1E-307", 0},
      {"1000E304", 1e307L},  // 1000 * 10^304: only the scale is limited
      {"1.5E307", 15 * 1e306L},
      {"1E325", 0},
      {"0E325", 0},
      {"1E0000000000002", 100},
      // The digits become a whole number and are scaled once.
      {"0.1", 1.0L / 10},
      {"123456789.123456789", 123456789123456789.0L / 1e9L},
  };
  for (const FieldCase& c : cases) {
    std::size_t position = 0;
    // The comparison is exact, so expected values such as 1.0L / 10 repeat the parser's own single
    // scaling step.
    EXPECT_EQ(parse_number_field(c.line, position), c.value) << "line \"" << c.line << "\"";
  }
}

TEST(ParseNumberField, NoNumberGivesPositiveZeroButMinusZeroKeepsItsSign) {
  std::size_t position = 0;
  // An invalid field returns before the minus sign is applied; "-0" below is a valid number and
  // gets negated.
  EXPECT_FALSE(std::signbit(parse_number_field("-x", position)));
  position = 0;
  EXPECT_FALSE(std::signbit(parse_number_field("-1E", position)));
  position = 0;
  EXPECT_TRUE(std::signbit(parse_number_field("-0", position)));
}

TEST(ParseNumberField, MovesPastTheFieldItsBlanksAndOneComma) {
  struct PositionCase {
    const char* line;
    std::size_t start;
    std::size_t after;
  };
  // In "  5  , 7" the blanks, the 5, the comma and the blank after it are passed, which leaves
  // index 7. "5E+x" stops at 3 although its value is 0, and a start beyond the end of "12" is
  // pulled back to 2.
  const PositionCase cases[] = {
      {"12abc", 0, 2}, {"  5  , 7", 0, 7}, {"5,,", 0, 2},   {"1 5", 0, 2},
      {"", 0, 0},      {"   ", 0, 3},      {"5E+x", 0, 3},  {"&HFFz", 0, 4},
      {"1,2,3", 2, 4}, {"&H10000,", 0, 8}, {"1.2.3", 0, 3}, {"12", 5, 2},
  };
  for (const PositionCase& c : cases) {
    std::size_t position = c.start;
    parse_number_field(c.line, position);
    EXPECT_EQ(position, c.after) << "line \"" << c.line << "\" from " << c.start;
  }
}

}  // namespace
}  // namespace cvrisk
