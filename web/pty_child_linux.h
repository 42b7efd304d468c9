#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cvrisk::web {

// A program started on a pseudo-terminal of its own: the gateway holds the master side.
struct PtyChild {
  int master = -1;  // non-blocking, close-on-exec; the caller closes it
  pid_t pid = -1;
};

constexpr unsigned short kColumns = 80;
constexpr unsigned short kRows = 25;

// Runs `program` (no shell, no arguments) in `folder` with exactly `environment` ("NAME=value"
// entries), as the leader of a new session whose controlling terminal is a new 80x25 pty on
// its standard input and output; standard error stays the gateway's. Throws
// std::system_error when the pty or the process cannot be made; a program that cannot be
// run exits with status 127 after a line on standard error.
PtyChild start_in_pty(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& environment);

// The environment of a session's cvrisk: the gateway's own `inherited` entries without those
// that change how cvrisk runs, then TERM and CVRISK_PRINTER set to the values given.
std::vector<std::string> session_environment(const std::vector<std::string>& inherited,
                                             const std::string& printer);

}  // namespace cvrisk::web
