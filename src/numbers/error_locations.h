#pragma once

namespace cvrisk {

// Every place in the program that can raise a RunError, with the number that the error line
// shows after "at pgm-ctr:". One row per place; the numbers never change. One table for the
// whole program, though its rows belong to the folders above, so that no two places ever share
// a number.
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

}  // namespace cvrisk
