#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "numbers/run_error.h"

namespace cvrisk {

// Lets gtest show a location as the number the error line shows.
inline void PrintTo(Location location, std::ostream* out) { *out << static_cast<int>(location); }

// Runs `action` and expects it to end with a RunError of this number and location.
inline void expect_run_error(int number, Location location, const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), number);
    EXPECT_EQ(error.location(), location);
    return;
  }
  ADD_FAILURE() << "no RunError " << number << " at " << static_cast<int>(location);
}

}  // namespace cvrisk
