#include "e2e/report_steps.h"

namespace cvrisk::e2e {

const std::vector<std::string> kWorkedExampleReport = {
    "      JOHN Q. PUBLIC",
    "",
    "      YOUR CARDIOVASCULAR RISK IS < 25 > WHICH IS MODERATE",
    "",
    "      THE RISK FACTORS OF AGE, HEREDITY, AND SEX CANNOT BE ALTERED",
    "",
    "      THE RISK FACTORS OF OBESITY, SMOKING, LACK OF EXERCISE, ELEVATED",
    "      CHOLESTEROL, AND HIGH BLOOD PRESSURE CAN BE REDUCED!",
    "",
    "                IF YOU WERE ABLE TO:",
    "",
    "                 1. MAINTAIN IDEAL BODY WEIGHT",
    "                 2. NOT SMOKE",
    "                 3. EXERCISE REGULARLY",
    "                 4. LOWER CHOLESTEROL THROUGH DIET",
    "                 5. REDUCE BLOOD PRESSURE",
    "",
    "      YOU COULD LOWER YOUR RISK RATING BY AS MUCH AS < 11 > POINTS!",
    "",
    "      THIS WOULD LOWER YOUR RISK TO < 14 > WHICH IS BELOW AVERAGE",
    "",
    "             RISK FACTOR     YOUR SCORE     RANGE",
    "",
    "                AGE             < 4 >       <1-8>",
    "              HEREDITY          < 2 >       <1-7>",
    "               WEIGHT           < 1 >       <0-7>",
    "              SMOKING           < 4 >       <0-10>",
    "              EXERCISE          < 3 >       <1-8>",
    "             CHOLESTEROL        < 3 >       <1-7>",
    "           BLOOD PRESSURE       < 3 >       <1-8>",
    "                SEX             < 5 >       <1-7>",
    "",
    "",
    "                CARDIOVASCULAR RISK RANGES",
    "",
    "                <12-17> RISK BELOW AVERAGE",
    "                <18-24> RISK GENERALLY AVERAGE",
    "                <25-31> RISK MODERATE",
    "                <32-40> RISK AT A DANGEROUS LEVEL",
    "                <41-62> RISK INDICATES URGENT DANGER",
};

std::string report_bytes() {
  std::string bytes;
  for (const auto& line : kWorkedExampleReport) bytes += line + "\r\n";
  return bytes;
}

const std::string kTypedName = "  JOHN Q. PUBLIC,  dropped";

const std::vector<PlacedText> kNameEntry = {
    {10, 14, "PLEASE ENTER <NAME>"},
    {10, 35, "? " + kTypedName},
    {14, 14, "PLEASE BE SURE PRINTER IS ON AND LOADED WITH PAPER"},
};

std::vector<PlacedText> with(std::vector<PlacedText> texts, const std::vector<PlacedText>& more) {
  texts.insert(texts.end(), more.begin(), more.end());
  return texts;
}

const std::vector<PlacedText> kCopyQuestion = {
    {17, 14, "DO YOU WISH ANOTHER COPY OF THIS REPORT?"},
    {18, 14, "ENTER <YES> OR <NO>"},
    {18, 33, "? "},
};

::testing::AssertionResult request_report(PtySession& session) {
  if (auto r = run_to_result(session, kWorkedExample); !r) return r;
  if (auto r = answer(session, kReportAnswer, "YES"); !r) return r;
  return answer(session, kNameAnswer, kTypedName);
}

SessionOptions printing_to(const std::string& path) {
  SessionOptions options;
  options.environment = {{"CVRISK_PRINTER", path}};
  return options;
}

}  // namespace cvrisk::e2e
