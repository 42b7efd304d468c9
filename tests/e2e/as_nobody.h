#pragma once

#include <string>

#include "e2e/pty_session.h"

namespace cvrisk::e2e {

// The program as the user nobody can run it: a copy in a folder of its own under /tmp (0755),
// since the build folder may lie under a home that only its owner may enter (/root is 0700).
// Removed with its folder at the end of the test.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& binary = CVRISK_BINARY);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // Empty when the copy could not be made; the failure has been reported.
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// When the tests run as root: the program drops to nobody (no groups) just before it starts,
// and exits 125 when it cannot. As anyone else nothing changes.
void run_as_nobody(SessionOptions& options);

}  // namespace cvrisk::e2e
