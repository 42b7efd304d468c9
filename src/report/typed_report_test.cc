/*
 * Checks the printed report byte by byte against a golden copy, and the name entry screen that
 * comes before it. A recording printer stands behind a real printer channel, so line breaks and
 * number formats are tested together with the page itself. The tests cover whole copies, separate
 * lines, names too long for a line, and copies cut short by an overflow or a printer error. For a
 * cut copy they compare what reached the port with the start of the full one.
 */
#include "report/typed_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/golden_screen.h"
#include "fakes/recording_printer.h"
#include "fakes/risk_profiles.h"
#include "fakes/run_errors.h"
#include "fakes/scripted_terminal.h"
#include "golden/texts.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

// A moderate profile, total 25, and one copy of its report for golden::kModerateName.
const RiskProfile kModerateProfile = profile_of(4, 2, 1, 4, 3, 3, 3, 5);
using golden::kModerateName;
// Every comparison below that uses this copy relies on the same profile and name being printed;
// another name changes the first line and every offset after it.
const std::string kModerateCopy = golden::printed_bytes(golden::kModerateReport);

// The bytes of the first `lines` lines of `copy`.
std::string first_lines(const std::string& copy, int lines) {
  std::size_t end = 0;
  // Each turn moves `end` just past the next line end, so 0 lines give an empty string. The copy
  // must hold at least `lines` line ends: a failed find returns npos, and adding 2 wraps round to
  // 1, near the start.
  for (int i = 0; i < lines; ++i) end = copy.find("\r\n", end) + 2;
  return copy.substr(0, end);
}

// Counts line ends, not pieces of text, so an unfinished last line is not counted.
int line_count(const std::string& bytes) {
  int count = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

// The order of the members matters: the console is built on the terminal, and the printer channel
// on the port and the console, so each must be declared after what it refers to.
class TypedReport : public ::testing::Test {
 protected:
  ScriptedTerminal terminal_;
  TextConsole console_{terminal_};
  RecordingPrinter port_;
  PrinterChannel printer_{port_, console_};
};

TEST_F(TypedReport, ModerateProfileCopyLeavesTheScreenAlone) {
  console_.place_cursor(3, 5);
  console_.print_text("ON SCREEN");
  // Taken before printing and compared afterwards, to show that a copy changes no row of the
  // screen.
  const std::vector<std::string> before = screen_rows(console_.screen());

  print_report_copy(printer_, kModerateProfile, kModerateName);

  EXPECT_EQ(port_.text(), kModerateCopy);
  EXPECT_EQ(line_count(port_.text()), 40);
  EXPECT_EQ(screen_rows(console_.screen()), before);
}

TEST_F(TypedReport, CopiesFollowEachOtherWithNothingBetween) {
  for (int copy = 0; copy < 3; ++copy) print_report_copy(printer_, kModerateProfile, kModerateName);
  EXPECT_EQ(port_.text(), kModerateCopy + kModerateCopy + kModerateCopy);
  // Each copy is finished right after its own last line, so a port can make a job of it.
  const std::size_t size = kModerateCopy.size();
  // The recorded ends are byte offsets into everything sent, hence one, two and three times the
  // size of a copy.
  EXPECT_EQ(port_.copy_ends(), (std::vector<std::size_t>{size, 2 * size, 3 * size}));
}

TEST_F(TypedReport, EveryRatingStandsOnItsOwnLine) {
  // Distinct ratings, one below its menu; total 33, 13 reducible points, projected 20.
  print_report_copy(printer_, profile_of(8, 7, 0, 10, 1, -1, 6, 2), "");
  const std::string copy = port_.text();
  std::vector<std::string> lines;
  // Splits at each line end and drops it. An empty line stays as an empty string, so index n is
  // printed line n + 1.
  for (std::size_t at = 0; at < copy.size();) {
    const std::size_t end = copy.find("\r\n", at);
    lines.push_back(copy.substr(at, end - at));
    at = end + 2;
  }
  // Fatal on failure, because the lines below are read by fixed index.
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "      ");
  EXPECT_EQ(lines[2], "      YOUR CARDIOVASCULAR RISK IS < 33 > WHICH IS AT A DANGEROUS LEVEL");
  EXPECT_EQ(lines[17], "      YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS < 13 > POINTS!");
  EXPECT_EQ(lines[19], "      THIS WOULD LOWER YOUR RISK TO < 20 > WHICH IS GENERALLY AVERAGE");
  const std::vector<std::string> table(lines.begin() + 23, lines.begin() + 31);
  EXPECT_EQ(table, (std::vector<std::string>{
                       "                AGE             < 8 >       <1-8>",
                       "              HEREDITY          < 7 >       <1-7>",
                       "               WEIGHT           < 0 >       <0-7>",
                       "              SMOKING           < 10 >       <0-10>",
                       "              EXERCISE          < 1 >       <1-8>",
                       "             CHOLESTEROL        <-1 >       <1-7>",
                       "           BLOOD PRESSURE       < 6 >       <1-8>",
                       "                SEX             < 2 >       <1-7>",
                   }));
}

TEST_F(TypedReport, LongAndEmptyNames) {
  // The margin and the name are tested for fit one by one; 80 columns end a line by themselves.
  const std::string rest = kModerateCopy.substr(first_lines(kModerateCopy, 1).size());
  struct Case {
    std::size_t length;
    std::string first_lines;  // "N" stands for the name
    int lines;
  };
  // The margin takes 6 columns. A name of 74 fills the line to 80, which breaks by itself, and the
  // page's own line end then adds an empty line. A name of 75 would reach 81, so it moves whole to
  // the next line. One of 80 does both: it moves down, fills that line and gets the empty line
  // too, 42 in all.
  const Case cases[] = {
      {0, "      N\r\n", 40},
      {74, "      N\r\n\r\n", 41},
      {75, "      \r\nN\r\n", 41},
      {80, "      \r\nN\r\n\r\n", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RecordingPrinter port;
    PrinterChannel printer(port, console_);
    const std::string name(c.length, 'X');
    print_report_copy(printer, kModerateProfile, name);
    std::string expected = c.first_lines;
    // Replaces the first "N" only, which is the placeholder, as the names consist of "X".
    expected.replace(expected.find('N'), 1, name);
    EXPECT_EQ(port.text(), expected + rest);
    EXPECT_EQ(line_count(port.text()), c.lines);
  }
}

TEST_F(TypedReport, NameIsTheFirstFieldOfTheTypedLine) {
  struct Case {
    const char* typed;
    const char* name;
  };
  // Leading blanks are dropped, a comma ends the field, and blanks inside the name are kept.
  const Case cases[] = {
      {"", ""},
      {"   SMITH, JOHN", "SMITH"},
      {"MARY ANN JONES", "MARY ANN JONES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedTerminal terminal;
    terminal.type(c.typed).enter();
    TextConsole console(terminal);
    RecordingPrinter port;
    PrinterChannel printer(port, console);
    const std::string name = prepare_report(console);
    EXPECT_EQ(name, c.name);
    print_report_copy(printer, kModerateProfile, name);
    EXPECT_EQ(first_lines(port.text(), 1), "      " + std::string(c.name) + "\r\n");
  }
}

TEST_F(TypedReport, NameEntryScreen) {
  // Text on row 5 that must be gone afterwards, which shows that the screen is cleared first.
  console_.place_cursor(5, 1);
  console_.print_text("LEFT OVER FROM THE RESULT SCREEN");
  terminal_.type("PAT").enter();

  EXPECT_EQ(prepare_report(console_), "PAT");

  // The prompt is 19 characters long from column 14, so it ends at 32; two blanks later the "? "
  // stands at column 35.
  EXPECT_TRUE(screen_is(console_.screen(),
                        {"", "",
                         "", "",
                         "", "",
                         "", "",
                         "", "             PLEASE ENTER <NAME>  ? PAT",
                         "", "",
                         "", "             PLEASE BE SURE PRINTER IS ON AND LOADED WITH PAPER",
                         "", "",
                         "", "",
                         "", "",
                         "", "",
                         "", "",
                         ""}));
  EXPECT_FALSE(console_.screen().cursor_visible());
  // Asking for the name and showing the notice must send nothing to the printer.
  EXPECT_EQ(port_.send_count(), 0u);
}

TEST_F(TypedReport, OverflowInTheProjectionStopsBeforeItsLine) {
  const float max = std::numeric_limits<float>::max();
  struct Case {
    RiskProfile profile;
    Location where;
    // The copy's last bytes: its line 8 or 18, then an empty line.
    std::string tail;
    int lines;
  };
  const Case cases[] = {
      // Total 25, as for the moderate profile, from Age and Heredity cancelling Weight and Smoking.
      {profile_of(-max, -max, max, max, 3, 3, 3, 16), Location::StoreReduciblePoints,
       "CAN BE REDUCED!\r\n\r\n", 9},
      // A total of about -3E+38 against reducible points of about 3E+38.
      {profile_of(-3e38f, -3e38f, 0, 3e38f, 1, 1, 1, 0), Location::StoreProjectedScore,
       "> POINTS!\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.where));
    RecordingPrinter port;
    PrinterChannel printer(port, console_);
    expect_run_error(kErrorOverflow, c.where,
                     [&] { print_report_copy(printer, c.profile, kModerateName); });
    const std::string bytes = port.text();
    // Guards the subtraction below, which is unsigned and would wrap on a shorter copy.
    ASSERT_GE(bytes.size(), c.tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - c.tail.size()), c.tail);
    if (c.lines > 0) {
      EXPECT_EQ(bytes, first_lines(kModerateCopy, c.lines));
    }
  }
}

TEST_F(TypedReport, PrinterFailureLeavesTheBytesBeforeIt) {
  struct Case {
    std::size_t index;
    std::uint8_t status;
    int error;
    Location where;
  };
  const std::size_t line20 = first_lines(kModerateCopy, 19).size();
  const Case cases[] = {
      {0, kPrinterOutOfPaper, kErrorOutOfPaper, Location::PrinterItemByte},
      // within the projected score
      {line20 + 40, kPrinterIoError, kErrorDeviceIo, Location::PrinterItemByte},
      // the last line feed
      {kModerateCopy.size() - 1, kPrinterTimeout, kErrorPrinterTimeout,
       Location::PrinterLineBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    RecordingPrinter port;
    port.fail_at(c.index, c.status);
    PrinterChannel printer(port, console_);
    expect_run_error(c.error, c.where,
                     [&] { print_report_copy(printer, kModerateProfile, kModerateName); });
    // The port keeps only the bytes before the failing one, so the text is exactly that long, and
    // empty when the first byte fails.
    EXPECT_EQ(port.text(), kModerateCopy.substr(0, c.index));
    // The failing byte counts as sent once; any retry or later byte would make the count higher.
    EXPECT_EQ(port.send_count(), c.index + 1);
  }
}

}  // namespace
}  // namespace cvrisk
