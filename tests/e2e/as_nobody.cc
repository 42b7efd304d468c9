/*
 * Lets tests that run as root start the program as nobody. ProgramCopy puts a copy where nobody
 * can reach it, and run_as_nobody sets a hook that gives up root before the exec; a test hands the
 * copy's path and the options to its session.
 */
#include "e2e/as_nobody.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace cvrisk::e2e {

ProgramCopy::ProgramCopy(const std::string& binary) {
  // Not TMPDIR: that may be private too.
  std::string pattern = "/tmp/cvrisk-program-XXXXXX";
  // mkdtemp makes the folder 0700, which nobody could not enter.
  if (mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot make a folder for a copy of the program: " << pattern;
    return;
  }
  folder_ = pattern;
  const std::string copy = folder_ + "/cvrisk";
  std::error_code error;
  std::filesystem::copy_file(binary, copy, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy " << binary << " to " << copy << ": " << error.message();
    return;
  }
  path_ = copy;
}

ProgramCopy::~ProgramCopy() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void run_as_nobody(SessionOptions& options) {
  if (::geteuid() != 0) return;
  options.before_exec = [] {
    constexpr id_t kNobody = 65534;
    // The user id goes last: without root, setgroups and setgid would fail.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      _exit(125);
    }
  };
}

}  // namespace cvrisk::e2e
