#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway_options.h"

namespace cvrisk::web {

// What the gateway runs with, worked out from the options before it starts.
struct GatewaySetup {
  GatewayOptions options;
  std::string cvrisk;                        // the program each session runs
  std::map<std::string, std::string> files;  // page file's URL -> its bytes
  std::vector<std::string> environment;      // each session's cvrisk's, "NAME=value"
  std::string url;                           // where it listens, for the line that says so
};

// Listens on the already bound socket `listening` (a file descriptor it takes over, of IPv6
// when `ipv6`, else of IPv4) and serves
// until SIGTERM, SIGINT or SIGHUP; then ends every run, deletes every report and returns 0.
// Returns 1 after a line on standard error when the gateway's folder cannot be made.
int serve(int listening, bool ipv6, const GatewaySetup& setup);

}  // namespace cvrisk::web
