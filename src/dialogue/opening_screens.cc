#include "dialogue/opening_screens.h"

#include <array>

namespace cvrisk {

namespace {

constexpr std::array<PlacedText, 4> kTitleScreen = {{
    {8, 25, "CARDIOVASCULAR RISK CALCULATION"},
    {10, 19, "adapted from the Norvalen Heart Association"},
    {12, 30, "by Quillenbrook, M.D."},
    {22, 28, "Press any key to Continue"},
}};

// Rows are where the cursor is placed: the line end after the prompt on row 24 scrolls the
// whole screen up one row before the key wait.
constexpr std::array<PlacedText, 7> kIntroductionScreen = {{
    {6, 16, "This program is an adaptation of a game produced by the"},
    {8, 16, "Norvalen Heart Association which calculates the risk of"},
    {10, 16, "a `CARDIOVASCULAR EVENT' ( Heart Attack or new Angina )"},
    {12, 16, "within the next seven years."},
    {16, 16, "Answer the questions which follow with the appropriate"},
    {18, 16, "numerical entries to evaluate YOUR RISK !"},
    {24, 30, "Press any key to Continue"},
}};

void show_title_screen(TextConsole& console) {
  console.clear_screen();
  // White on black with a black border from here to the end of the run.
  const PlacedText& first = kTitleScreen.front();
  console.place_cursor(first.row, first.column);
  console.set_colours(kNormalColours);
  console.print_text(first.text);
  console.end_line();
  for (std::size_t i = 1; i < kTitleScreen.size(); ++i) console.print_line_at(kTitleScreen[i]);
  console.wait_for_key();
}

void show_introduction_screen(TextConsole& console) {
  console.clear_screen();
  for (const PlacedText& line : kIntroductionScreen) console.print_line_at(line);
  console.wait_for_key();
}

}  // namespace

void show_opening_screens(TextConsole& console) {
  show_title_screen(console);
  show_introduction_screen(console);
}

}  // namespace cvrisk
