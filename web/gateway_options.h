#pragma once

#include <span>
#include <string>

namespace cvrisk::web {

// What the command line sets; every field has the default that --help shows.
struct GatewayOptions {
  std::string listen = "127.0.0.1";
  unsigned port = 8080;  // 0: any free port
  std::string cvrisk;    // empty: the cvrisk beside the gateway
  std::string files;     // empty: the page files found beside the gateway
  unsigned max_sessions = 50;
  unsigned ping_timeout = 30;    // seconds
  unsigned keep_reports = 3600;  // seconds
  std::string print_command;     // empty: reports are kept for the browser only
  std::string user;              // empty: stay who started the gateway
};

// What to do with a command line: run with the options, or end at once with `exit_status`
// after writing `out` and `err`.
struct OptionsAnswer {
  bool run = false;
  GatewayOptions options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// `arguments` excludes the program name. Each option takes its value as the next argument or
// after `=`; a wrong argument ends with status 2 and one line naming it.
OptionsAnswer parse_options(std::span<const char* const> arguments);

// The value of CVRISK_PRINTER for a session: the report file in the session's folder, and a
// copy through `print_command` (a printer setting, with or without its leading `|`) when given.
std::string printer_setting(const std::string& print_command);

}  // namespace cvrisk::web
