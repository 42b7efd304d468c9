#include "e2e/report_steps.h"

#include "golden/texts.h"

namespace cvrisk::e2e {

std::string report_bytes() { return golden::printed_bytes(golden::kModerateReport); }

const std::string kTypedName = "  " + std::string(golden::kModerateName) + ",  dropped";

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
  if (auto r = run_to_result(session, kModerateRatings); !r) return r;
  if (auto r = answer(session, kReportAnswer, "YES"); !r) return r;
  return answer(session, kNameAnswer, kTypedName);
}

SessionOptions printing_to(const std::string& path) {
  SessionOptions options;
  options.environment = {{"CVRISK_PRINTER", path}};
  return options;
}

}  // namespace cvrisk::e2e
