// The whole run under valgrind's memcheck, in both display modes: no error and status 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {
namespace {

// memcheck runs the program some thirty times slower, and the machine may be busy.
constexpr milliseconds kSlowScreen{60000};

// The keys of the standard run with a report: the opening keys, the moderate ratings, YES, a
// name, then NO twice.
constexpr std::string_view kStandardKeys = "xx4\r2\r1\r4\r3\r3\r3\r5\rYES\rJOHN DOE\rNO\rNO\r";

bool valgrind_installed() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (access((folder + "/valgrind").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// valgrind's options: memcheck's errors, definite leaks among them, in `log` and as status 99.
std::vector<std::string> memcheck(const std::string& log) {
  return {"valgrind",
          "-q",
          "--error-exitcode=99",
          "--leak-check=full",
          "--errors-for-leak-kinds=definite",
          "--suppressions=" CVRISK_SOURCE_DIR "/tests/e2e/memcheck.supp",
          "--log-file=" + log};
}

class Memcheck : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef CVRISK_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
#endif
    if (!valgrind_installed()) GTEST_SKIP() << "valgrind is not installed";
  }

  TempDir dir_;
  const std::string log_ = dir_.file("memcheck.log");
  const std::string report_ = dir_.file("report");
};

TEST_F(Memcheck, TheFullScreenRunHasNoError) {
  // The pty runs one program: a script that hands over to valgrind.
  const std::string script = dir_.file("under-memcheck");
  std::string command = "#!/bin/sh\nexec";
  for (const std::string& word : memcheck(log_)) command += " '" + word + "'";
  write_file(script, command + " '" CVRISK_BINARY "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);

  SessionOptions options;
  options.environment = {{"CVRISK_PRINTER", report_}};
  PtySession session(options, script);
  ASSERT_TRUE(session.wait_for(
      [](const PtySession& s) {
        return s.screen_contains("CARDIOVASCULAR RISK CALCULATION") &&
               s.screen_contains("Press any key to Continue");
      },
      "the title", kSlowScreen));
  session.send(kStandardKeys);  // typed ahead, as a quick user would
  EXPECT_TRUE(session.wait_for_text(22, 34, "HAVE A GOOD DAY !", kSlowScreen));
  const ProcessEnd end = session.wait_exit(kSlowScreen);
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << read_file(log_);
  EXPECT_EQ(read_file(log_), "");
  EXPECT_NE(read_file(report_).find("JOHN DOE"), std::string::npos);
}

TEST_F(Memcheck, ThePlainLinesRunHasNoError) {
  std::vector<std::string> command = memcheck(log_);
  command.insert(command.end(), {CVRISK_BINARY, "--plain"});
  const PlainRun run = run_piped(command, "\n\n4\n2\n1\n4\n3\n3\n3\n5\nYES\nJOHN DOE\nNO\nNO\n",
                                 {{"CVRISK_PRINTER", report_}}, kSlowScreen);
  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe() << "\n" << read_file(log_);
  EXPECT_EQ(read_file(log_), "");
  EXPECT_TRUE(run.out.ends_with("HAVE A GOOD DAY !\n")) << run.out;
  EXPECT_NE(read_file(report_).find("JOHN DOE"), std::string::npos);
}

}  // namespace
}  // namespace cvrisk::e2e
