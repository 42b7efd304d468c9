#include "report/typed_report.h"

#include <array>

#include "evaluation/bands.h"
#include "evaluation/projection.h"

namespace cvrisk {
namespace {

// The name entry screen; the name is typed after the "? " at row 10, column 35.
constexpr PlacedText kNamePrompt = {10, 14, "PLEASE ENTER <NAME>"};
constexpr int kNameRow = 10, kNameColumn = 35;
constexpr PlacedText kPrinterNotice = {14, 14,
                                       "PLEASE BE SURE PRINTER IS ON AND LOADED WITH PAPER"};

enum class ItemKind {
  kNone,  // an unused place at the end of a line
  kText,
  kName,
  kTotal,
  kBandWording,
  kRating,
  // The projection is worked out at fixed points of each copy, so that an overflow stops
  // the copy with exactly the lines before it on paper.
  kFindReducible,
  kReducible,
  kFindProjection,
  kProjected,
  kProjectedWording,
};

struct ReportItem {
  ItemKind kind = ItemKind::kNone;
  std::string_view text;
  RiskFactor factor = RiskFactor::Age;
};

constexpr ReportItem text(std::string_view words) {
  return {ItemKind::kText, words, RiskFactor::Age};
}
constexpr ReportItem rating(RiskFactor factor) { return {ItemKind::kRating, {}, factor}; }
constexpr ReportItem item(ItemKind kind) { return {kind, {}, RiskFactor::Age}; }
constexpr ReportItem kName = item(ItemKind::kName);
constexpr ReportItem kTotal = item(ItemKind::kTotal);
constexpr ReportItem kBandWording = item(ItemKind::kBandWording);
constexpr ReportItem kFindReducible = item(ItemKind::kFindReducible);
constexpr ReportItem kReducible = item(ItemKind::kReducible);
constexpr ReportItem kFindProjection = item(ItemKind::kFindProjection);
constexpr ReportItem kProjected = item(ItemKind::kProjected);
constexpr ReportItem kProjectedWording = item(ItemKind::kProjectedWording);

struct ReportLine {
  std::array<ReportItem, 4> items;
};

// In lines 1 and 3 the margin is an item of its own, elsewhere part of the first text: the
// printer channel tests each item for fit by itself, which shows when a long name breaks.
constexpr std::string_view kMargin = "      ";
constexpr std::string_view kRange1To8 = ">       <1-8>";
constexpr std::string_view kRange1To7 = ">       <1-7>";
constexpr std::string_view kRange0To7 = ">       <0-7>";
constexpr std::string_view kRange0To10 = ">       <0-10>";

using enum RiskFactor;

// One copy, one row per printed line.
// clang-format off
constexpr std::array<ReportLine, 40> kReportLines = {{
  {{text(kMargin), kName}},
  {},
  {{text(kMargin), text(kRiskIsPrefix), kTotal, kBandWording}},
  {},
  {{text("      THE RISK FACTORS OF AGE, HEREDITY, AND SEX CANNOT BE ALTERED")}},
  {},
  {{text("      THE RISK FACTORS OF OBESITY, SMOKING, LACK OF EXERCISE, ELEVATED")}},
  {{text("      CHOLESTEROL, AND HIGH BLOOD PRESSURE CAN BE REDUCED!")}},
  {},
  {{kFindReducible, text("                IF YOU WERE ABLE TO:")}},
  {},
  {{text("                 1. MAINTAIN IDEAL BODY WEIGHT")}},
  {{text("                 2. NOT SMOKE")}},
  {{text("                 3. EXERCISE REGULARLY")}},
  {{text("                 4. LOWER CHOLESTEROL THROUGH DIET")}},
  {{text("                 5. REDUCE BLOOD PRESSURE")}},
  {},
  {{text("      YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS <"), kReducible, text("> POINTS!")}},
  {},
  {{kFindProjection, text("      THIS WOULD LOWER YOUR RISK TO <"), kProjected, kProjectedWording}},
  {},
  {{text("             RISK FACTOR     YOUR SCORE     RANGE")}},
  {},
  {{text("                AGE             <"), rating(Age), text(kRange1To8)}},
  {{text("              HEREDITY          <"), rating(Heredity), text(kRange1To7)}},
  {{text("               WEIGHT           <"), rating(Weight), text(kRange0To7)}},
  {{text("              SMOKING           <"), rating(Smoking), text(kRange0To10)}},
  {{text("              EXERCISE          <"), rating(Exercise), text(kRange1To8)}},
  {{text("             CHOLESTEROL        <"), rating(Cholesterol), text(kRange1To7)}},
  {{text("           BLOOD PRESSURE       <"), rating(BloodPressure), text(kRange1To8)}},
  {{text("                SEX             <"), rating(Sex), text(kRange1To7)}},
  {},
  {},
  {{text("                CARDIOVASCULAR RISK RANGES")}},
  {},
  {{text("                <12-17> RISK BELOW AVERAGE")}},
  {{text("                <18-24> RISK GENERALLY AVERAGE")}},
  {{text("                <25-31> RISK MODERATE")}},
  {{text("                <32-40> RISK AT A DANGEROUS LEVEL")}},
  {{text("                <41-62> RISK INDICATES URGENT DANGER")}},
}};
// clang-format on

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
  ReductionProjection projection;
  for (const ReportLine& line : kReportLines) {
    for (const ReportItem& item : line.items) {
      switch (item.kind) {
        case ItemKind::kNone:
          break;
        case ItemKind::kText:
          printer.print_text(item.text);
          break;
        case ItemKind::kName:
          printer.print_text(name);
          break;
        case ItemKind::kTotal:
          printer.print_number(profile.total);
          break;
        case ItemKind::kBandWording:
          printer.print_text(band_wording(classify_total(profile.total)));
          break;
        case ItemKind::kRating:
          printer.print_number(profile.rating(item.factor));
          break;
        case ItemKind::kFindReducible:
          projection.reducible_points = reducible_points(profile);
          break;
        case ItemKind::kReducible:
          printer.print_number(projection.reducible_points);
          break;
        case ItemKind::kFindProjection:
          projection.projected_score = projected_score(profile.total, projection.reducible_points);
          projection.projected_wording = projection_wording(projection.projected_score);
          break;
        case ItemKind::kProjected:
          printer.print_number(projection.projected_score);
          break;
        case ItemKind::kProjectedWording:
          printer.print_text(projection.projected_wording);
          break;
      }
    }
    printer.end_line();
  }
  printer.end_copy();
}

}  // namespace cvrisk
