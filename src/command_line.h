#pragma once

#include <optional>
#include <span>
#include <string>

namespace cvrisk {

// What the command line asks for. The dialogue itself takes no arguments; the few options
// only tell about the program and never touch the terminal.
struct CommandLineAnswer {
  bool run_dialogue = false;
  bool plain = false;   // --plain: the dialogue as plain lines
  int exit_status = 0;  // when the dialogue is not run
  std::string out;      // for standard output
  std::string err;      // for standard error
};

// `arguments` excludes the program name. An unknown argument wins over any option, so a
// mistyped command never starts half of what was meant.
CommandLineAnswer answer_command_line(std::span<const char* const> arguments);

// Writes the answer's texts; gives the exit status when the program is to end here, nothing
// when the dialogue is to run, with `plain` telling whether --plain asked for plain lines.
std::optional<int> handle_command_line(int argc, const char* const argv[], bool& plain);

}  // namespace cvrisk
