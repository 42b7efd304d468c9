#include "e2e/entry_runs.h"

#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/report_steps.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {
namespace {

// A healthy run takes some 20 ms; a loaded machine may take a hundred times as long.
constexpr milliseconds kRunTimeout{5000};

::testing::AssertionResult type_run_with_report(PtySession& session) {
  std::vector<std::string> steps = {" ", " "};
  for (const std::string& rating : kModerateRatings) steps.push_back(rating + "\r");
  for (const std::string& typed :
       {std::string("YES"), kTypedName, std::string("NO"), std::string("NO")}) {
    steps.push_back(typed + "\r");
  }
  // Every step brings output (the first the title); once it has come, the program has taken
  // the step when it sleeps with its input read.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  std::size_t shown = 0;
  for (const std::string& step : steps) {
    while (session.output().size() == shown || !session.wait_asleep(milliseconds(0))) {
      // Reads the output for about a millisecond meanwhile, or sees the program end.
      const ProcessEnd end = session.wait_exit(milliseconds(2));
      if (end.kind != ProcessEnd::Kind::Running) {
        return ::testing::AssertionFailure() << "ended before " << ::testing::PrintToString(step)
                                             << " was typed: " << end.describe();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return ::testing::AssertionFailure()
               << "still running, before " << ::testing::PrintToString(step)
               << " was typed: " << session.output().size() - shown << " bytes since the last "
               << "step; " << session.wait_asleep(milliseconds(0)).message();
      }
    }
    shown = session.output().size();
    session.send(step);
  }
  const ProcessEnd end = session.wait_exit(
      std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
  if (!end.exited_with(0)) {
    return ::testing::AssertionFailure() << "at the end: " << end.describe();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult run_under_entry(const std::string& term,
                                           const std::optional<std::string>& terminfo,
                                           const std::function<void(const PtySession&)>& after) {
  TempDir dir;
  SessionOptions options = printing_to(dir.file("report"));
  options.environment.emplace_back("TERM", term);
  if (terminfo) options.environment.emplace_back("TERMINFO", *terminfo);
  options.before_exec = [] {
    const rlimit cpu{10, 10};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef CVRISK_SANITIZED
    // The sanitizers reserve terabytes of address space; under them only the time limits hold.
    const rlimit memory{rlim_t{512} << 20, rlim_t{512} << 20};
    setrlimit(RLIMIT_AS, &memory);
#endif
  };
  {
    PtySession session(options);
    if (auto r = type_run_with_report(session); !r) return r;
    if (!(session.termios_now() == session.termios_before())) {
      return ::testing::AssertionFailure()
             << "the terminal's modes were " << session.termios_before().describe()
             << " and are now " << session.termios_now().describe();
    }
    if (after) after(session);
  }
  if (read_file(dir.file("report")) != report_bytes()) {
    return ::testing::AssertionFailure() << "the report printed is not the expected one: "
                                         << ::testing::PrintToString(read_file(dir.file("report")));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace cvrisk::e2e
