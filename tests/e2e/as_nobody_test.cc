// Tests that run the program as nobody, from a build folder that nobody may not enter.
#include "e2e/as_nobody.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {
namespace {

// The real user id of a running process, from /proc; -1 when it cannot be read.
long real_uid(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nUid:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 5));
}

// As in a checkout under /root: the build folder is 0700, so nobody cannot start the program
// there, yet its copy runs as nobody.
TEST(AsNobody, TheCopyRunsWhereTheBuildFolderIsPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as nobody";
  TempDir home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
  const std::string built = home.file("cvrisk");
  std::filesystem::copy_file(CVRISK_BINARY, built);

  SessionOptions options;
  run_as_nobody(options);
  {
    PtySession unreachable(options, built);
    const ProcessEnd end = unreachable.wait_exit();
    EXPECT_TRUE(end.exited_with(127)) << "nobody started " << built << ": " << end.describe();
  }

  const ProgramCopy copy(built);
  ASSERT_FALSE(copy.path().empty());
  PtySession session(options, copy.path());
  ASSERT_TRUE(wait_for_title(session));
  EXPECT_EQ(real_uid(session.pid()), 65534);
  session.kill(SIGTERM);
  const ProcessEnd end = session.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
}

}  // namespace
}  // namespace cvrisk::e2e
