/*
 * Checks number_text against a table of floats and their exact printed text, blanks included. The
 * rows reach the early return for zero, whole numbers below 1e16, the plain form with a decimal
 * point, and the exponent form out to both ends of the float range.
 */
#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace cvrisk {
namespace {

struct TextCase {
  // Holds the literal already rounded to float, so the expected text shows the stored value: 4.1f
  // prints as 4.099999904632568.
  float value;
  const char* text;
};

TEST(NumberText, FormsTheTextOfEachValue) {
  const TextCase cases[] = {
      {25.0f, " 25 "},
      {7.0f, " 7 "},
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {-3.0f, "-3 "},
      {2.5f, " 2.5 "},
      {-2.5f, "-2.5 "},
      {27.5f, " 27.5 "},
      {0.5f, " .5 "},
      {1234567.0f, " 1234567 "},
      {12345678.0f, " 12345678 "},
      {10000000000.0f, " 10000000000 "},
      // The 17th digit is a tie: 1.0000152587890625 rounds to the even 16th digit.
      {1.0f + std::ldexp(1.0f, -16), " 1.000015258789062 "},
      {1.0f / 3.0f, " .3333333432674408 "},
      {0.1f, " .1000000014901161 "},
      {0.0625f, " 6.25E-002 "},
      {0.05f, " 5.000000074505806E-002 "},
      {1e16f, " 1.000000027256422E+016 "},
      {1e20f, " 1.000000020040877E+020 "},
      {17.5f, " 17.5 "},
      {-8.0f, "-8 "},
      {4.1f, " 4.099999904632568 "},
      {20.1f, " 20.10000038146973 "},
      // Around the edges of the plain forms and of the single range.
      {9999999827968.0f, " 9999999827968 "},
      {9999999198822400.0f, " 9999999198822400 "},
      {0.099999994f, " 9.999999403953552E-002 "},
      {-1.5f, "-1.5 "},
      {3.4028235e38f, " 3.402823466385289E+038 "},
      {std::ldexp(1.0f, -149), " 1.401298464324817E-045 "},
  };
  for (const TextCase& c : cases) {
    // Compares contents, not pointers, since one side is a std::string; a lost trailing blank
    // fails the row.
    EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
  }
}

}  // namespace
}  // namespace cvrisk
