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

// Where a copy works out what its later lines print: the reduction where the advice begins,
// the projection on the line that prints it, so that an overflow stops the copy with exactly
// the lines before it on paper.
enum class Computation { Reduction, Projection };

// Ends a line of the page.
struct EndLine {};
constexpr EndLine kEnd;

// One item of the page: a fixed text, a value of the copy, a factor's rating, a computation,
// or a line end.
using Item = std::variant<std::string_view, Value, RiskFactor, Computation, EndLine>;

// In lines 1 and 3 the margin is an item of its own, elsewhere part of the first text: the
// printer channel tests each item for fit by itself, which shows when a long name breaks.
constexpr std::string_view kMargin = "      ";
constexpr std::string_view kRange1To8 = ">       <1-8>";
constexpr std::string_view kRange1To7 = ">       <1-7>";
constexpr std::string_view kRange0To7 = ">       <0-7>";
constexpr std::string_view kRange0To10 = ">       <0-10>";

using enum Value;
using enum RiskFactor;
using enum Computation;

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
  Reduction, "                IF YOU WERE ABLE TO:", kEnd,
  kEnd,
  "                 1. MAINTAIN IDEAL BODY WEIGHT", kEnd,
  "                 2. NOT SMOKE", kEnd,
  "                 3. EXERCISE REGULARLY", kEnd,
  "                 4. LOWER CHOLESTEROL THROUGH DIET", kEnd,
  "                 5. REDUCE BLOOD PRESSURE", kEnd,
  kEnd,
  "      YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS <", ReduciblePoints, "> POINTS!", kEnd,
  kEnd,
  Projection, "      THIS WOULD LOWER YOUR RISK TO <", ProjectedScore, ProjectedWording, kEnd,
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

// The page is whole lines, 40 of them.
consteval bool is_one_copy(std::span<const Item> page) {
  std::size_t lines = 0;
  for (const Item& item : page)
    if (std::holds_alternative<EndLine>(item)) ++lines;
  return lines == 40 && std::holds_alternative<EndLine>(page.back());
}
static_assert(is_one_copy(kPage));

// Prints the items of one copy; the projection is filled in where the page computes it.
struct CopyPrinter {
  PrinterChannel& printer;
  const RiskProfile& profile;
  std::string_view name;
  ReductionProjection projection;

  void operator()(std::string_view text) const { printer.print_text(text); }
  void operator()(RiskFactor factor) const { printer.print_number(profile.rating(factor)); }
  void operator()(EndLine) const { printer.end_line(); }
  void operator()(Computation computation) {
    switch (computation) {
      case Reduction:
        projection.reducible_points = reducible_points(profile);
        return;
      case Projection:
        projection.projected_score = projected_score(profile.total, projection.reducible_points);
        projection.projected_wording = projection_wording(projection.projected_score);
        return;
    }
  }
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
  for (const Item& item : kPage) std::visit(copy, item);
  printer.end_copy();
}

}  // namespace cvrisk
