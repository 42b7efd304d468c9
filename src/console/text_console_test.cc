/*
 * Drives the console with a scripted terminal and checks the screen model, the cursor, the screen
 * last presented and the keys left over. Keys and breaks are queued before the call under test,
 * since nothing can type while it runs. console_.screen() is the model after the call, while
 * terminal_.presented() is what the user was last shown; for read_line that is the state before
 * Enter. The tests that go through tables of editing keys or break check points make a new
 * terminal and console for each case, so no leftover keys carry over.
 */
#include "console/text_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fakes/golden_screen.h"
#include "fakes/run_errors.h"
#include "fakes/scripted_terminal.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

class TextConsoleTest : public ::testing::Test {
 protected:
  // Fills columns 1-79 of a row: writing column 80 would wrap, and on rows 24 and 25 scroll.
  void fill_row(int row, char c) {
    console_.place_cursor(row, 1);
    // write_item is no check point for the break, so filling rows cannot set one off.
    console_.write_item(filled(c));
  }
  static std::string filled(char c) { return std::string(79, c); }

  // Everything written on a row between two columns, inclusive.
  std::string cells(int row, int first, int last) const {
    // Columns count from 1 but substr from 0: cells(21, 38, 45) takes 8 characters from offset 37.
    return console_.screen().row_text(row).substr(static_cast<std::size_t>(first - 1),
                                                  static_cast<std::size_t>(last - first + 1));
  }

  void expect_cursor(int row, int column) const {
    EXPECT_EQ(console_.screen().cursor_row(), row);
    EXPECT_EQ(console_.screen().cursor_column(), column);
  }

  // Must stay declared before console_, which keeps a reference to it: members are built in this
  // order and destroyed in reverse.
  ScriptedTerminal terminal_;
  TextConsole console_{terminal_};
};

// Letters a, b, c ... so that where each character went can be read off the screen.
std::string item(int length) {
  std::string text;
  // The letters start again after z, so item(30) ends in d.
  for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

TEST_F(TextConsoleTest, FitTestMovesAnItemWholeToTheNextRow) {
  struct Case {
    int row, column, length;
    int first_row, first_column;  // where the first character lands
    int end_row, end_column;      // the cursor afterwards
  };
  // An item moves when column - 1 + length is over 80. Length 30 at column 60 gives 89, so it
  // starts row 11 and ends before column 31. Length 100 at column 1 opens row 4, fills it, and
  // puts 20 characters on row 5, leaving the cursor in column 21.
  const Case cases[] = {
      {5, 1, 80, 5, 1, 6, 1},
      {10, 60, 30, 11, 1, 11, 31},
      {10, 60, 21, 10, 60, 11, 1},  // ends exactly in column 80
      {10, 60, 22, 11, 1, 11, 23},
      {3, 1, 100, 4, 1, 5, 21},  // longer than a row: new line first even from column 1
      {7, 80, 1, 7, 80, 8, 1},
      {7, 80, 0, 7, 80, 7, 80},     // an empty item moves nothing
      {24, 70, 20, 24, 1, 24, 21},  // the new line scrolls: the item lands on the new row 24
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column) +
                 " length " + std::to_string(c.length));
    // Refilled for each case, because the one before left its letters on the screen. Row 25 can be
    // filled too, as 79 characters do not wrap.
    for (int row = 1; row <= 25; ++row) fill_row(row, '.');
    console_.place_cursor(c.row, c.column);
    console_.print_text(item(c.length));
    expect_cursor(c.end_row, c.end_column);
    // An empty item has no first character to look for, so the whole row is compared instead.
    if (c.length == 0) {
      EXPECT_EQ(cells(c.row, 1, 79), filled('.'));
      continue;
    }
    EXPECT_EQ(console_.screen().cell(c.first_row, c.first_column).character, 'a');
    // Row 24 is left out because the scroll moves the rest of it up to row 23.
    if (c.first_row != c.row && c.row != 24) {
      // What stood on the rest of the starting row is untouched.
      EXPECT_EQ(cells(c.row, c.column, 79),
                std::string(static_cast<std::size_t>(80 - c.column), '.'));
    }
  }
}

TEST_F(TextConsoleTest, HundredCharactersFromRow3) {
  console_.clear_screen();
  console_.place_cursor(3, 1);
  console_.print_text(std::string(80, 'A') + std::string(20, 'B'));
  std::vector<std::string> expected(25, "");
  // The vector counts from 0, so expected[3] is row 4. The item does not fit on row 3, which stays
  // empty.
  expected[3] = std::string(80, 'A');
  expected[4] = std::string(20, 'B');
  EXPECT_TRUE(screen_is(console_.screen(), expected));
}

TEST_F(TextConsoleTest, ItemsOfOneLineFollowEachOther) {
  console_.clear_screen();
  console_.place_cursor(10, 17);
  console_.print_text("SCORE");
  // The number brings a blank on each side, which is why the items before and after it have none
  // of their own.
  console_.print_number(25.0f);
  console_.print_text("> OK");
  console_.end_line();
  console_.print_text("next");
  std::vector<std::string> expected(25, "");
  expected[9] = std::string(16, ' ') + "SCORE 25 > OK";
  expected[10] = "next";
  EXPECT_TRUE(screen_is(console_.screen(), expected));
}

TEST_F(TextConsoleTest, NumberTakesTheFitTestWithItsBlanks) {
  // The blanks count in the fit test: at column 77 the sum is 76 + 4 = 80 and the item stays, at
  // column 78 it is 77 + 5 = 82 and the item moves to row 5.
  console_.place_cursor(4, 77);
  console_.print_number(25.0f);  // " 25 " needs columns 77-80: fits
  expect_cursor(5, 1);
  console_.place_cursor(4, 78);
  console_.print_number(-7.5f);  // "-7.5 " needs five columns
  EXPECT_EQ(cells(5, 1, 5), "-7.5 ");
}

TEST_F(TextConsoleTest, EightyCharactersThenEndLineLeavesAnEmptyRow) {
  fill_row(6, 'x');
  console_.place_cursor(5, 1);
  console_.print_text(std::string(80, 'a'));
  expect_cursor(6, 1);
  // The full row has already wrapped to row 6, so this line end goes on to row 7 and leaves row 6
  // between the two.
  console_.end_line();
  expect_cursor(7, 1);
  EXPECT_EQ(cells(6, 1, 79), filled('x'));  // end_line writes nothing
}

TEST_F(TextConsoleTest, EndLineScrollsFromRows24And25) {
  for (int from_row : {24, 25}) {
    SCOPED_TRACE(from_row);
    // Rows 1 to 25 get the letters A to Y. After one scroll row 1 shows B, row 23 shows the X of
    // row 24, and row 25 still has its Y.
    for (int row = 1; row <= 25; ++row) fill_row(row, static_cast<char>('A' + row - 1));
    console_.set_colours(2, 1, 0);
    console_.place_cursor(from_row, 5);
    console_.end_line();
    expect_cursor(24, 1);
    EXPECT_EQ(cells(1, 1, 79), filled('B'));
    EXPECT_EQ(cells(23, 1, 79), filled('X'));
    EXPECT_EQ(console_.screen().row_text(24), std::string(80, ' '));
    EXPECT_EQ(console_.screen().cell(24, 1).attribute, 0x12);
    EXPECT_EQ(cells(25, 1, 79), filled('Y'));
    // Back to the normal colours, so that the second pass fills its rows in them and 0x12 on row
    // 24 can again come only from the blanking.
    console_.set_colours(7, 0, 0);
  }
}

TEST_F(TextConsoleTest, ClearScreenBlanksRow25AndKeepsVisibility) {
  for (int row = 1; row <= 25; ++row) fill_row(row, '#');
  console_.set_colours(1, 6, 0);
  // Has to follow the filling, since fill_row places the cursor and so hides it.
  console_.end_run();  // makes the cursor visible
  console_.clear_screen();
  EXPECT_TRUE(screen_is(console_.screen(), std::vector<std::string>(25, "")));
  // Background 6 and foreground 1 make 0x61. fill_row does not write to column 80, so this cell
  // shows that clearing reaches the whole row.
  EXPECT_EQ(console_.screen().cell(25, 80).attribute, 0x61);
  expect_cursor(1, 1);
  EXPECT_TRUE(console_.screen().cursor_visible());
}

TEST_F(TextConsoleTest, PlaceCursorRange) {
  struct Case {
    int row, column;
    bool accepted;
  };
  const Case cases[] = {{25, 1, true}, {1, 80, true},  {1, 1, true},  {26, 1, false},
                        {0, 1, false}, {1, 81, false}, {1, 0, false}, {-1, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    // Each case starts at row 12, column 34 with a visible cursor: an accepted call must move and
    // hide it, a refused one must not move it.
    console_.place_cursor(12, 34);
    console_.end_run();
    if (c.accepted) {
      console_.place_cursor(c.row, c.column);
      expect_cursor(c.row, c.column);
      EXPECT_FALSE(console_.screen().cursor_visible());
    } else {
      expect_run_error(kErrorIllegalCall, Location::PlaceCursor,
                       [&] { console_.place_cursor(c.row, c.column); });
      expect_cursor(12, 34);
    }
  }
}

TEST_F(TextConsoleTest, SetColours) {
  struct Case {
    int foreground, background, border;
    std::uint8_t attribute;
    int border_after;
    std::optional<Location> error;
  };
  // Every case starts from attribute 0x25 and border 9.
  const Case cases[] = {
      {7, 0, 0, 0x07, 0, std::nullopt},
      {15, 7, 3, 0x7f, 3, std::nullopt},
      {16, 0, 0, 0x80, 0, std::nullopt},  // 16-31 blink
      {31, 15, 15, 0xff, 15, std::nullopt},
      {4, 9, 0, 0x14, 0, std::nullopt},  // background 8-15 act as 0-7
      {32, 0, 0, 0x25, 9, Location::SetColoursForeground},
      {-1, 0, 0, 0x25, 9, Location::SetColoursForeground},
      {20, 16, 0, 0xa4, 9, Location::SetColoursBackground},  // foreground already applied
      {3, 1, 16, 0x13, 9, Location::SetColoursBorder},
      {40, 40, 40, 0x25, 9, Location::SetColoursForeground},  // foreground tested first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.foreground) + "," + std::to_string(c.background) + "," +
                 std::to_string(c.border));
    // Foreground 5 and background 2 make 0x25. Setting them again also removes a blink bit left by
    // the case before.
    console_.set_colours(5, 2, 9);
    auto set = [&] { console_.set_colours(c.foreground, c.background, c.border); };
    if (c.error) {
      expect_run_error(kErrorIllegalCall, *c.error, set);
    } else {
      EXPECT_NO_THROW(set());
    }
    // Checked after a refused call too, because what came before the bad value stays: 3, 1, 16
    // gives attribute 0x13 but keeps border 9.
    EXPECT_EQ(console_.screen().attribute(), c.attribute);
    EXPECT_EQ(console_.screen().border(), c.border_after);
  }
}

TEST_F(TextConsoleTest, ColoursApplyOnlyToWhatIsWrittenAfterwards) {
  console_.place_cursor(1, 1);
  console_.print_text("a");
  // Foreground 14 is 0xe and background 1 goes into the high half, giving 0x1e for the b. The a
  // written earlier keeps 0x07.
  console_.set_colours(14, 1, 0);
  console_.print_text("b");
  EXPECT_EQ(console_.screen().cell(1, 1), (Cell{'a', 0x07}));
  EXPECT_EQ(console_.screen().cell(1, 2), (Cell{'b', 0x1e}));
}

TEST_F(TextConsoleTest, PrintNumberThatIsNotFiniteWritesNothing) {
  const float values[] = {std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  // Nothing else writes on row 3, so a blank row and an unmoved cursor show that the value is
  // checked before any output.
  for (float value : values) {
    console_.place_cursor(3, 70);
    SCOPED_TRACE(value);
    expect_run_error(kErrorOverflow, Location::ConsolePrintNumber,
                     [&] { console_.print_number(value); });
    expect_cursor(3, 70);
    EXPECT_EQ(console_.screen().row_text(3), std::string(80, ' '));
  }
}

TEST_F(TextConsoleTest, ReadLineLayout) {
  fill_row(21, 'x');
  terminal_.type("ab");
  terminal_.enter();
  console_.place_cursor(21, 40);
  console_.read_line();
  // Prompt and answer take columns 40-43 and replace the x's there. Enter writes nothing, so the
  // x's from column 44 on remain.
  EXPECT_EQ(cells(21, 38, 45), "xx? abxx");
  expect_cursor(22, 1);
  EXPECT_FALSE(console_.screen().cursor_visible());
  EXPECT_EQ(console_.typed_line(), "ab");
  // What the user saw while typing: the cursor visible after the last character.
  EXPECT_TRUE(terminal_.presented().cursor_visible());
  // The last present came before Enter was taken, so this cursor is still on row 21 while the
  // model's is on row 22.
  EXPECT_EQ(terminal_.presented().cursor_row(), 21);
  EXPECT_EQ(terminal_.presented().cursor_column(), 44);
}

TEST_F(TextConsoleTest, ReadLineEditingKeys) {
  struct Case {
    const char* name;
    std::vector<Key> keys;  // Enter follows
    std::string line;
    std::string columns_40_to_47;
    int cursor_column;  // before Enter
  };
  auto text = [](std::string_view s) {
    std::vector<Key> keys;
    // The cast keeps the code positive where char is signed.
    for (char c : s) keys.push_back(Key{static_cast<unsigned char>(c), 0});
    return keys;
  };
  auto join = [](std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Key backspace{kKeyBackspace, 0};
  const Key left{0, kExtendedLeftArrow};
  const Key esc{kKeyEsc, 0};
  // 31 and 127 lie just outside the accepted range 32-126 and so test both of its ends.
  const std::vector<Key> ignored = {
      {0, 77}, {0, 71}, {0, 79},  {0, 83},  // Right, Home, End, Delete
      {9, 0},  {3, 0},  {127, 0}, {200, 0}, {1, 0}, {31, 0},
  };
  // The prompt takes columns 40-41 and abc columns 42-44. Backspace blanks column 44 and leaves
  // the cursor there; Esc blanks all three and returns to column 42. Erased cells become blanks
  // and do not get their old x back.
  const Case cases[] = {
      {"typed as is", text("yEs 1"), "yEs 1", "? yEs 1x", 47},
      {"backspace", join(text("abc"), {backspace}), "ab", "? ab xxx", 44},
      {"left arrow", join(text("abc"), {left}), "ab", "? ab xxx", 44},
      {"esc", join(text("abc"), {esc}), "", "?    xxx", 42},
      {"esc then more", join(join(text("abc"), {esc}), text("d")), "d", "? d  xxx", 43},
      {"backspace on empty", {backspace}, "", "? xxxxxx", 42},
      {"left on empty", {left}, "", "? xxxxxx", 42},
      {"esc on empty", {esc}, "", "? xxxxxx", 42},
      {"other keys", join(join(text("a"), ignored), text("b")), "ab", "? abxxxx", 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal terminal;
    TextConsole console(terminal);
    console.place_cursor(21, 1);
    // All 80 columns are filled here. The wrap to row 22 does no harm, because the cursor is
    // placed again before the line is read.
    console.write_item(std::string(80, 'x'));
    for (Key key : c.keys) terminal.key(key);
    terminal.enter();
    console.place_cursor(21, 40);
    console.read_line();
    EXPECT_EQ(console.typed_line(), c.line);
    EXPECT_EQ(console.screen().row_text(21).substr(39, 8), c.columns_40_to_47);
    // The cells left of the prompt would show an erase that went too far.
    EXPECT_EQ(console.screen().row_text(21).substr(0, 39), std::string(39, 'x'));
    EXPECT_EQ(terminal.presented().cursor_column(), c.cursor_column);
  }
}

TEST_F(TextConsoleTest, ErasingTheCharacterInColumn80) {
  fill_row(6, 'x');
  // The prompt takes columns 77-78, a column 79 and b column 80, so the cursor wraps to row 6. The
  // first backspace has to come back from there to erase b; the second erases a and ends in column
  // 79.
  terminal_.type("ab").backspace();
  terminal_.backspace().enter();
  console_.place_cursor(5, 77);
  console_.read_line();
  EXPECT_EQ(cells(5, 77, 80), "?   ");
  // The cursor stood on row 6 in between, but nothing was to be written there.
  EXPECT_EQ(cells(6, 1, 79), filled('x'));
  EXPECT_EQ(terminal_.presented().cursor_row(), 5);
  EXPECT_EQ(terminal_.presented().cursor_column(), 79);
  expect_cursor(6, 1);
}

TEST_F(TextConsoleTest, PromptIsWrittenWithoutFitTest) {
  terminal_.type("7").enter();
  console_.place_cursor(5, 80);
  console_.read_line();
  EXPECT_EQ(console_.screen().cell(5, 80).character, '?');
  // The question mark filled row 5, so the prompt's blank is in column 1 of row 6 and the 7 in
  // column 2.
  EXPECT_EQ(cells(6, 1, 3), " 7 ");
  expect_cursor(7, 1);
}

TEST_F(TextConsoleTest, LineStopsAt255Characters) {
  // Of the 300 characters the first 255 are kept. The backspace then removes the 255th, not one of
  // those dropped; the first z takes its place and the second finds the line full.
  terminal_.type(std::string(300, 'a')).backspace().type("zz").enter();
  console_.place_cursor(1, 1);
  console_.read_line();
  EXPECT_EQ(console_.typed_line(), std::string(254, 'a') + "z");
  // "? " and 255 characters fill rows 1-3 and 17 columns of row 4.
  EXPECT_EQ(console_.screen().row_text(4), std::string(16, 'a') + "z" + std::string(63, ' '));
  expect_cursor(5, 1);
}

TEST_F(TextConsoleTest, ParseFieldsReadTheTypedLine) {
  struct Case {
    std::string typed;
    Extended number;
    std::string text;
  };
  // An empty line and a text that is no number both read as 0. A text field keeps its case and its
  // trailing blank.
  const Case cases[] = {
      {"", 0, ""},
      {"25", 25, "25"},
      {"YES ", 0, "YES "},
      {"yes", 0, "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Typed twice, so that each reader gets a line of its own and the text reader does not depend
    // on how far the number reader went.
    terminal_.type(c.typed).enter().type(c.typed).enter();
    console_.read_line();
    EXPECT_EQ(console_.parse_number_field(), c.number);
    console_.read_line();  // a new line starts reading from its first character again
    EXPECT_EQ(console_.parse_text_field(), c.text);
  }
}

TEST_F(TextConsoleTest, FieldsAdvanceTheReadPosition) {
  terminal_.type("yes,NO").enter();
  console_.read_line();
  // The comma ends the first field and belongs to neither.
  EXPECT_EQ(console_.parse_text_field(), "yes");
  EXPECT_EQ(console_.parse_text_field(), "NO");
}

// The break request is served at the start of every print_text and print_number, before each
// look at the keyboard in read_line, and once a key has arrived in wait_for_key; nowhere else.
TEST_F(TextConsoleTest, BreakIsServedAtTheCheckPoints) {
  struct Case {
    const char* name;
    std::function<void(TextConsole&)> operation;
  };
  const Case cases[] = {
      {"print_text", [](TextConsole& c) { c.print_text("HELLO"); }},
      {"print_number", [](TextConsole& c) { c.print_number(3.0f); }},
      {"print_number not finite", [](TextConsole& c) { c.print_number(INFINITY); }},
      {"read_line", [](TextConsole& c) { c.read_line(); }},
      {"wait_for_key", [](TextConsole& c) { c.wait_for_key(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal terminal;
    // a and b are typed ahead of the break. What follows later() is not there yet when it is
    // served, so c and Enter are the two keys left over.
    terminal.type("ab").later().type("c").enter();
    TextConsole console(terminal);
    console.place_cursor(2, 10);
    terminal.request_break();
    // The infinite number gives UserBreak as well, not an overflow error, since the break is
    // checked first.
    EXPECT_THROW(c.operation(console), UserBreak);
    EXPECT_FALSE(terminal.break_pending());
    EXPECT_EQ(terminal.discard_count(), 1);
    EXPECT_EQ(terminal.keys_left(), 2u);  // the type-ahead went with the break
    EXPECT_EQ(terminal.keys_taken(), 0);
    // Nothing of the item was written; read_line had already shown its "? ".
    EXPECT_EQ(console.screen().row_text(2).substr(9, 5),
              std::string(c.name) == "read_line" ? "?    " : "     ");
  }
}

TEST_F(TextConsoleTest, BreakIsNotServedElsewhere) {
  terminal_.type("yes").enter();
  // Gives the two field readers below a line to read while the break is pending.
  console_.read_line();
  terminal_.request_break();
  console_.clear_screen();
  console_.set_colours(7, 0, 0);
  console_.place_cursor(3, 1);
  console_.write_item("ERROR");
  console_.end_line();
  EXPECT_EQ(console_.parse_number_field(), 0);
  EXPECT_EQ(console_.parse_text_field(), "yes");
  EXPECT_TRUE(terminal_.break_pending());
  EXPECT_EQ(terminal_.discard_count(), 0);
  // The break pressed while the screen was drawn ends the run at the next item, after the
  // clear and the line end before it took effect.
  EXPECT_THROW(console_.print_text("NEXT"), UserBreak);
  EXPECT_EQ(console_.screen().row_text(3).substr(0, 6), "ERROR ");
  // This is where end_line left the cursor: the item that met the break neither wrote nor moved
  // anything.
  expect_cursor(4, 1);
}

TEST_F(TextConsoleTest, BreakDuringAKeyWaitActsWithTheNextKey) {
  terminal_.press_break().type("x").later().type("y");
  // The wait does not wake for the break, so it comes back with x; the check after it then throws
  // before x is taken.
  EXPECT_THROW(console_.wait_for_key(), UserBreak);
  EXPECT_EQ(terminal_.keys_taken(), 0);  // x was found, then discarded with the break
  // y arrives after the break and is not part of the type-ahead that was dropped.
  EXPECT_EQ(terminal_.keys_left(), 1u);
}

TEST_F(TextConsoleTest, BreakDuringTypingActsAtOnce) {
  terminal_.type("ab").press_break().type("c").later().type("d").enter();
  console_.place_cursor(8, 1);
  // Unlike wait_for_key, read_line asks the port to wake for a break, so no further key is needed.
  EXPECT_THROW(console_.read_line(), UserBreak);
  EXPECT_EQ(cells(8, 1, 5), "? ab ");    // the partly typed line stays
  EXPECT_EQ(terminal_.keys_left(), 2u);  // c was typed ahead of the break and went with it
  // read_line hides the cursor only after Enter, so the throw leaves it visible.
  EXPECT_TRUE(console_.screen().cursor_visible());
}

TEST_F(TextConsoleTest, EachKeyWaitTakesOneKey) {
  terminal_.type("xy");
  console_.wait_for_key();
  EXPECT_EQ(terminal_.keys_left(), 1u);
  console_.wait_for_key();
  EXPECT_EQ(terminal_.keys_left(), 0u);
  EXPECT_THROW(console_.wait_for_key(), RunEnded);  // no more input: the run ends
}

TEST_F(TextConsoleTest, CtrlCEndsAKeyWaitButIsIgnoredInALine) {
  const Key ctrl_c{3, 0};
  // wait_for_key uses up the first one, as it takes any key. The second reaches read_line, where
  // code 3 is neither printable nor an editing key and changes nothing.
  terminal_.key(ctrl_c).key(ctrl_c).type("1").enter();
  console_.wait_for_key();
  console_.place_cursor(5, 1);
  console_.read_line();
  EXPECT_EQ(console_.typed_line(), "1");
  EXPECT_EQ(cells(5, 1, 4), "? 1 ");
}

TEST_F(TextConsoleTest, WaitForKeyShowsNothingAndPresentsFirst) {
  console_.place_cursor(7, 7);
  console_.print_text("TITLE");
  terminal_.type("q");
  console_.wait_for_key();
  // print_text changes only the model, so the one present is the one that the key wait makes
  // before it blocks.
  EXPECT_EQ(terminal_.present_count(), 1);
  EXPECT_EQ(screen_rows(terminal_.presented()), screen_rows(console_.screen()));
  EXPECT_EQ(terminal_.presented().cursor_column(), 12);
  expect_cursor(7, 12);
}

TEST_F(TextConsoleTest, EndOfInputEndsALine) {
  // No Enter follows. Once both characters are taken the port reports the end of input, and the
  // partly typed line is given up.
  terminal_.type("12");
  EXPECT_THROW(console_.read_line(), RunEnded);
}

TEST_F(TextConsoleTest, EndRunShowsTheCursorWhereOutputLeftIt) {
  console_.place_cursor(9, 3);
  console_.print_text("BYE");
  console_.end_run();
  EXPECT_EQ(terminal_.present_count(), 1);
  // place_cursor had hidden the cursor. end_run makes it visible before it presents, so the last
  // screen shown has it in column 3 + 3 = 6, just after the text.
  EXPECT_TRUE(terminal_.presented().cursor_visible());
  EXPECT_EQ(terminal_.presented().cursor_row(), 9);
  EXPECT_EQ(terminal_.presented().cursor_column(), 6);
  EXPECT_EQ(terminal_.presented().row_text(9).substr(0, 6), "  BYE ");
}

}  // namespace
}  // namespace cvrisk
