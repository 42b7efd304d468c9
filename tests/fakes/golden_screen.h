/*
 * Compares a screen with expected rows as text and explains a mismatch. The span overload copies
 * its rows into strings and hands them to the vector overload, which pads them, collects a note
 * for each row that differs and adds the full actual screen to the failure. Attributes and the
 * cursor are not compared.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace cvrisk {

// The 25 rows of the screen, 80 characters each.
inline std::vector<std::string> screen_rows(const Screen& screen) {
  std::vector<std::string> rows;
  rows.reserve(kScreenRows);
  for (int row = 1; row <= kScreenRows; ++row) rows.push_back(screen.row_text(row));
  return rows;
}

// Compares the characters of the whole screen with 25 literal rows; a row shorter than 80 is
// padded with blanks. Use as EXPECT_TRUE(screen_is(screen, {...})).
inline ::testing::AssertionResult screen_is(const Screen& screen,
                                            const std::vector<std::string>& expected) {
  // Checked first because the loop below reads expected[i] for each row of the screen.
  if (expected.size() != static_cast<std::size_t>(kScreenRows)) {
    return ::testing::AssertionFailure()
           << "expected screen has " << expected.size() << " rows, not " << kScreenRows;
  }
  std::vector<std::string> actual = screen_rows(screen);
  std::string diff;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    std::string want = expected[i];
    // resize would silently cut a longer row and could let it match, so it is reported instead.
    if (want.size() > static_cast<std::size_t>(kScreenColumns)) {
      diff += "row " + std::to_string(i + 1) + ": expected row is longer than 80 columns\n";
      continue;
    }
    want.resize(kScreenColumns, ' ');
    if (want != actual[i]) {
      // The search needs no bounds check: both rows have 80 characters here and are known to
      // differ.
      std::size_t column = 0;
      while (want[column] == actual[i][column]) ++column;
      diff += "row " + std::to_string(i + 1) + ", first difference at column " +
              std::to_string(column + 1) + "\n  expected |" + want + "|\n  actual   |" + actual[i] +
              "|\n";
    }
  }
  if (diff.empty()) return ::testing::AssertionSuccess();
  std::string whole;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Rows 1 to 9 get a blank in front so that their bars line up with those of the two-digit
    // rows.
    whole += (i < 9 ? " " : "") + std::to_string(i + 1) + " |" + actual[i] + "|\n";
  }
  return ::testing::AssertionFailure() << "screen differs:\n"
                                       << diff << "actual screen:\n"
                                       << whole;
}

// The same for the rows of a shared expected screen (golden/texts.h).
inline ::testing::AssertionResult screen_is(const Screen& screen,
                                            std::span<const std::string_view> expected) {
  return screen_is(screen, std::vector<std::string>(expected.begin(), expected.end()));
}

}  // namespace cvrisk
