/*
 * Steps and expected texts shared by the end-to-end tests that print a report. A test builds
 * options naming the printer, takes the dialogue up to the typed name, then declines further
 * copies and checks the exit. Steps that can fail return the first failed assertion at once, so a
 * later answer is never sent to the wrong screen.
 */
#include "e2e/report_steps.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "golden/texts.h"

namespace cvrisk::e2e {

std::string report_bytes() { return golden::printed_bytes(golden::kModerateReport); }

const std::string kTypedName = "  " + std::string(golden::kModerateName) + ",  dropped";

// Must stay below kTypedName: globals in one source file are initialized in order, and this one
// reads that string.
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

SessionOptions printing_to(const std::string& path, const std::string& folder) {
  SessionOptions options = printing_to(path);
  // Captures `folder` by value, since the options outlive this call and its reference parameter.
  options.before_exec = [folder] {
    if (::chdir(folder.c_str()) != 0) _exit(125);
  };
  return options;
}

::testing::AssertionResult no_more_and_exit(PtySession& session) {
  if (auto r = answer(session, kCopyAnswer, "NO"); !r) return r;
  if (auto r = answer(session, kAnotherAnswer, "NO"); !r) return r;
  const ProcessEnd end = session.wait_exit();
  if (!end.exited_with(0)) return ::testing::AssertionFailure() << end.describe();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult stop_and_bring_back(PtySession& session) {
  session.kill(SIGTSTP);
  if (auto r = session.wait_stopped(); !r) return r;
  session.write_beside("\x1b[2J\x1b[H[1]+  Stopped    cvrisk\r\n$ fg\r\n");
  // The shell's text must be on the screen before the program continues, or it could land on top
  // of the redrawn screen.
  if (auto r = session.wait_for_text(2, 1, "$ fg"); !r) return r;
  session.foreground();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult waits_for_the_printer(const PtySession& session) {
  const std::string stat_path = "/proc/" + std::to_string(session.pid()) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
  for (;;) {
    const std::string stat = read_file(stat_path);
    // The command name stands in parentheses and may itself hold a ')', so the last one is sought.
    // In "123 (cvrisk) S 1" it is at index 11, and the three characters from there, ") S", mean an
    // interruptible sleep. An empty read finds none and is tried again until the deadline.
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && stat.compare(paren, 3, ") S") == 0) {
      return ::testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "the program does not wait: " << stat;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

::testing::AssertionResult told_after_the_run(const PtySession& session, const std::string& line) {
  const std::string& out = session.output();
  const auto told = out.find(line + "\r\n");
  if (told == std::string::npos) {
    // Shows at most the last 300 bytes: 1000 bytes start at 700, 120 bytes at 0.
    return ::testing::AssertionFailure()
           << "\"" << line << "\" was not written; the output ends "
           << ::testing::PrintToString(
                  out.substr(out.size() - std::min<std::size_t>(out.size(), 300)));
  }
  // The last "show cursor" sequence marks the restore; one found after the line also fails.
  const auto restored = out.rfind("\x1b[?25h");
  if (restored == std::string::npos || restored > told) {
    return ::testing::AssertionFailure()
           << "\"" << line << "\" came before the terminal was restored";
  }
  return ::testing::AssertionSuccess();
}

std::string printer_failure_told(const std::string& path, const std::string& reason) {
  return "cvrisk: printer " + path + ": " + reason +
         "\r\ncvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)";
}

std::vector<std::string> top_rows(std::vector<std::string> rows, std::size_t count) {
  // Fewer rows than `count` are filled up with empty ones.
  rows.resize(count);
  return rows;
}

}  // namespace cvrisk::e2e
