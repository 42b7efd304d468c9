#pragma once

#include <exception>

#include "numbers/error_locations.h"

namespace cvrisk {

// Error numbers shown by the error stop.
inline constexpr int kErrorIllegalCall = 5;
inline constexpr int kErrorOverflow = 6;
inline constexpr int kErrorPrinterTimeout = 24;
inline constexpr int kErrorOutOfPaper = 27;
inline constexpr int kErrorDeviceIo = 57;

// Ends the run through the error stop; caught only by the dialogue driver.
class RunError : public std::exception {
 public:
  RunError(int number, Location where) : number_(number), location_(where) {}
  int number() const { return number_; }
  Location location() const { return location_; }
  const char* what() const noexcept override { return "run error"; }

 private:
  int number_;
  Location location_;
};

// Ends the run at once with no message: the user's break request (the break key, SIGINT).
class UserBreak : public std::exception {
 public:
  const char* what() const noexcept override { return "user break"; }
};

// Ends the run at once with no message, like UserBreak, but from outside: SIGTERM, a hang-up,
// the end of input, a terminal that takes no more output.
class RunEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "run ended from outside"; }
};

}  // namespace cvrisk
