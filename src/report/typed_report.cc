#include "report/typed_report.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>

#include "risk/bands.h"
#include "risk/projection.h"

namespace cvrisk {
namespace {

// The name entry screen; the name is typed after the "? " at row 10, column 35.
constexpr PlacedText kNamePrompt = {10, 14, "PLEASE ENTER <NAME>"};
constexpr int kNameRow = 10, kNameColumn = 35;
constexpr PlacedText kPrinterNotice = {14, 14,
                                       "PLEASE BE SURE PRINTER IS ON AND LOADED WITH PAPER"};

// What a copy prints besides its fixed texts.
enum class Value { Name, Total, BandWording, ReduciblePoints, ProjectedScore, ProjectedWording };

// Ends a line of the page.
struct EndLine {};
constexpr EndLine kEnd;

// One item of the page: a fixed text, a value of the copy, a factor's rating, or a line end.
using Item = std::variant<std::string_view, Value, RiskFactor, EndLine>;

// In lines 1 and 3 the margin is an item of its own, elsewhere part of the first text: the
// printer channel tests each item for fit by itself, which shows when a long name breaks.
constexpr std::string_view kMargin = "      ";
constexpr std::string_view kRange1To8 = ">       <1-8>";
constexpr std::string_view kRange1To7 = ">       <1-7>";
constexpr std::string_view kRange0To7 = ">       <0-7>";
constexpr std::string_view kRange0To10 = ">       <0-10>";

using enum Value;
using enum RiskFactor;

// One copy, one row per printed line.
// clang-format off
constexpr Item kPage[] = {
  kMargin, Name, kEnd,
  kEnd,
  kMargin, kRiskIsPrefix, Total, BandWording, kEnd,
  kEnd,
  "      THE RISK FACTORS OF AGE, HEREDITY, AND SEX CANNOT BE ALTERED", kEnd,
  kEnd,
  "      THE RISK FACTORS OF OBESITY, SMOKING, LACK OF EXERCISE, ELEVATED", kEnd,
  "      CHOLESTEROL, AND HIGH BLOOD PRESSURE CAN BE REDUCED!", kEnd,
  kEnd,
  "                IF YOU WERE ABLE TO:", kEnd,
  kEnd,
  "                 1. MAINTAIN IDEAL BODY WEIGHT", kEnd,
  "                 2. NOT SMOKE", kEnd,
  "                 3. EXERCISE REGULARLY", kEnd,
  "                 4. LOWER CHOLESTEROL THROUGH DIET", kEnd,
  "                 5. REDUCE BLOOD PRESSURE", kEnd,
  kEnd,
  "      YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS <", ReduciblePoints, "> POINTS!", kEnd,
  kEnd,
  "      THIS WOULD LOWER YOUR RISK TO <", ProjectedScore, ProjectedWording, kEnd,
  kEnd,
  "             RISK FACTOR     YOUR SCORE     RANGE", kEnd,
  kEnd,
  "                AGE             <", Age, kRange1To8, kEnd,
  "              HEREDITY          <", Heredity, kRange1To7, kEnd,
  "               WEIGHT           <", Weight, kRange0To7, kEnd,
  "              SMOKING           <", Smoking, kRange0To10, kEnd,
  "              EXERCISE          <", Exercise, kRange1To8, kEnd,
  "             CHOLESTEROL        <", Cholesterol, kRange1To7, kEnd,
  "           BLOOD PRESSURE       <", BloodPressure, kRange1To8, kEnd,
  "                SEX             <", Sex, kRange1To7, kEnd,
  kEnd,
  kEnd,
  "                CARDIOVASCULAR RISK RANGES", kEnd,
  kEnd,
  "                <12-17> RISK BELOW AVERAGE", kEnd,
  "                <18-24> RISK GENERALLY AVERAGE", kEnd,
  "                <25-31> RISK MODERATE", kEnd,
  "                <32-40> RISK AT A DANGEROUS LEVEL", kEnd,
  "                <41-62> RISK INDICATES URGENT DANGER", kEnd,
};
// clang-format on

constexpr std::size_t kLinesPerCopy = 40;
using Line = std::span<const Item>;

// The page cut into its lines, each with its line end; fails to compile unless it has 40.
consteval std::array<Line, kLinesPerCopy> lines_of(Line page) {
  std::array<Line, kLinesPerCopy> lines{};
  std::size_t count = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!std::holds_alternative<EndLine>(page[i])) continue;
    if (count == kLinesPerCopy) throw "more than 40 lines";
    lines[count++] = page.subspan(begin, i + 1 - begin);
    begin = i + 1;
  }
  if (count != kLinesPerCopy || begin != page.size()) throw "not 40 whole lines";
  return lines;
}
constexpr std::array<Line, kLinesPerCopy> kLines = lines_of(kPage);

// Prints the items of one copy; the projection is filled in before the lines that print it.
struct CopyPrinter {
  PrinterChannel& printer;
  const RiskProfile& profile;
  std::string_view name;
  ReductionProjection projection;

  // Lines `first` to `last`, counting from 1.
  void print_lines(std::size_t first, std::size_t last) const {
    for (std::size_t line = first; line <= last; ++line) {
      for (const Item& item : kLines[line - 1]) std::visit(*this, item);
    }
  }

  void operator()(std::string_view text) const { printer.print_text(text); }
  void operator()(RiskFactor factor) const { printer.print_number(profile.rating(factor)); }
  void operator()(EndLine) const { printer.end_line(); }
  void operator()(Value value) const {
    switch (value) {
      case Name:
        printer.print_text(name);
        return;
      case Total:
        printer.print_number(profile.total);
        return;
      case BandWording:
        printer.print_text(band_wording(classify_total(profile.total)));
        return;
      case ReduciblePoints:
        printer.print_number(projection.reducible_points);
        return;
      case ProjectedScore:
        printer.print_number(projection.projected_score);
        return;
      case ProjectedWording:
        printer.print_text(projection.projected_wording);
        return;
    }
  }
};

}  // namespace

std::string prepare_report(TextConsole& console) {
  console.clear_screen();
  console.print_line_at(kNamePrompt);
  console.place_cursor(kNameRow, kNameColumn);
  console.read_line();
  std::string name = console.parse_text_field();
  console.print_line_at(kPrinterNotice);
  return name;
}

void print_report_copy(PrinterChannel& printer, const RiskProfile& profile, std::string_view name) {
  CopyPrinter copy{printer, profile, name, {}};
  // The reduction is computed before line 10, where the advice begins, and the projection
  // before line 20, so that an overflow stops the copy with exactly the lines before it on
  // paper.
  copy.print_lines(1, 9);
  copy.projection.reducible_points = reducible_points(profile);
  copy.print_lines(10, 19);
  copy.projection.projected_score =
      projected_score(profile.total, copy.projection.reducible_points);
  copy.projection.projected_wording = projection_wording(copy.projection.projected_score);
  copy.print_lines(20, kLinesPerCopy);
  printer.end_copy();
}

}  // namespace cvrisk
