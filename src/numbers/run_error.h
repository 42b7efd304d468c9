#pragma once

#include <exception>

namespace cvrisk {

// Error numbers shown by the error stop.
inline constexpr int kErrorIllegalCall = 5;
inline constexpr int kErrorOverflow = 6;
inline constexpr int kErrorPrinterTimeout = 24;
inline constexpr int kErrorOutOfPaper = 27;
inline constexpr int kErrorDeviceIo = 57;

// Every place in the program that can raise a RunError, with the number that the error line
// shows after "at pgm-ctr:". One row per place; the numbers never change.
enum class Location : int {
  PlaceCursor = 110,
  SetColoursForeground = 120,
  SetColoursBackground = 121,
  SetColoursBorder = 122,
  ConsolePrintNumber = 130,
  // One per rating screen, in questionnaire order.
  StoreAgeRating = 210,
  StoreHeredityRating = 211,
  StoreWeightRating = 212,
  StoreSmokingRating = 213,
  StoreExerciseRating = 214,
  StoreCholesterolRating = 215,
  StoreBloodPressureRating = 216,
  StoreSexRating = 217,
  StoreTotal = 310,
  StoreReduciblePoints = 320,
  StoreProjectedScore = 321,
  PrinterPrintNumber = 410,
  PrinterItemByte = 420,
  PrinterLineBreak = 421,
  PrinterEndCopy = 422,
};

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
