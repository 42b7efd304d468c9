#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {

// A CUPS scheduler of the test's own, started by the constructor and stopped by the destructor
// (so also after a failed assertion): a private configuration in a temporary folder, listening
// only on a Unix socket there, with a private ServerBin whose capture backend writes each job
// to a file of its own. It never touches the machine's own scheduler or spool. As root it runs
// as the user lp, as cupsd requires; otherwise as the user running the tests.
class CupsServer {
 public:
  CupsServer();
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Whether the scheduler is up; the failure says why not and shows its log.
  ::testing::AssertionResult running() const;

  // CUPS_SERVER for the clients: the socket's path.
  const std::string& socket() const { return socket_; }

  // A raw queue, accepting and enabled, whose jobs land in folder of their own.
  ::testing::AssertionResult add_queue(const std::string& name);
  // The queue refuses new jobs (cupsreject).
  ::testing::AssertionResult reject_jobs(const std::string& name);
  // The scheduler's default destination (lpadmin -d).
  ::testing::AssertionResult set_default(const std::string& name);

  // Waits until the scheduler has completed `count` jobs of the queue and the backend has
  // written them; their bytes in job order.
  ::testing::AssertionResult wait_for_jobs(const std::string& queue, std::size_t count,
                                           std::vector<std::string>& jobs,
                                           milliseconds timeout = milliseconds(15000)) const;

  // The titles of the jobs that the backend wrote, in job order.
  std::vector<std::string> job_titles(const std::string& queue) const;
  // Their options as the scheduler handed them to the backend (name=value, blank-separated).
  std::vector<std::string> job_options(const std::string& queue) const;

  // A session of the program printing with `command` (after the '|') through this scheduler.
  SessionOptions printing_with(const std::string& command) const;
  // What a CUPS client needs in its environment to use this scheduler alone, with none of the
  // machine's own settings (lpoptions, PRINTER, LPDEST) choosing a destination: an empty value
  // means unset. Its messages are in English.
  std::vector<std::pair<std::string, std::string>> client_environment() const;

 private:
  struct Outcome {
    int status = -1;     // the exit status, or -1 when it did not exit normally in time
    std::string output;  // standard output and standard error together
  };
  // Runs a CUPS client program with CUPS_SERVER set to this scheduler.
  Outcome run(std::vector<std::string> argv) const;
  ::testing::AssertionResult start();
  std::string log() const;
  std::string jobs_folder(const std::string& queue) const;
  // The contents of the queue's files whose names begin with `prefix`, in job order.
  std::vector<std::string> files_of(const std::string& queue, const std::string& prefix) const;

  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  ::testing::AssertionResult started_ = ::testing::AssertionFailure();
};

}  // namespace cvrisk::e2e
