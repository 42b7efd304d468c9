/*
 * Turns the program's arguments into a decision: run the dialogue, or print a text and end.
 * answer_command_line works that out without writing anything, so the tests can check the texts
 * and the exit status directly. handle_command_line strips the program name, passes the rest on,
 * writes the resulting texts and reports a failed write as exit status 1.
 */
#include "command_line.h"

#include <cstdio>
#include <string_view>

#include "cvrisk_version.h"
#include "numbers/visible_text.h"

namespace cvrisk {
namespace {

// The tests hold each line to 79 characters, so that it fits an 80-column terminal, and require a
// line end after the last one.
constexpr std::string_view kUsage =
    "Usage: cvrisk [--plain] [--help | --version]\n"
    "\n"
    "A cardiovascular-risk questionnaire for a terminal of at least 80x24. Run\n"
    "it and answer eight rating screens by typing the number shown beside the\n"
    "line that fits; the total, its risk band and, on request, a typed report of\n"
    "40 lines on the printer follow.\n"
    "\n"
    "Keys:\n"
    "  Enter                ends an answer\n"
    "  Backspace, Left      erase the last character; Esc erases the whole answer\n"
    "  any key              at \"Press any key\"\n"
    "  Ctrl+\\               break: ends the run, at once while an answer is typed;\n"
    "                       at \"Press any key\", with the next key\n"
    "\n"
    "Plain lines, for a screen reader, a terminal that cannot place the cursor or\n"
    "a script: each screen is written as lines of text, only what changed, and\n"
    "each answer is read as a line, edited with the terminal's own keys; Ctrl+C\n"
    "breaks as well. Standard input and output may be pipes or files then, with\n"
    "one line for each answer and each \"Press any key\".\n"
    "\n"
    "Environment:\n"
    "  CVRISK_PRINTER       where the report goes: a device such as /dev/usb/lp0;\n"
    "                       a file, added to at its end; or |COMMAND, run by\n"
    "                       /bin/sh -c once per copy, for example '|lp -d QUEUE'.\n"
    "                       Unset or empty: /dev/lp0, or without it the spooler's\n"
    "                       default printer (lp)\n"
    "  ACCESSIBLE           anything but empty, 0 or false: plain lines\n"
    "  TERM                 unset, empty, dumb or unknown: plain lines\n"
    "\n"
    "Options:\n"
    "  --plain              plain lines instead of the full screen\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Exit status: 0 at every end of a run, error stops included; 1 when standard\n"
    "input and output are not a terminal and plain lines were not asked for, or\n"
    "on an internal fault; 2 for a wrong argument.\n"
    "\n"
    "The manual: man cvrisk\n";

}  // namespace

CommandLineAnswer answer_command_line(std::span<const char* const> arguments) {
  CommandLineAnswer answer;
  // Empty means that no option has been seen yet. An empty argument cannot blur this, since it is
  // refused as unknown before the assignment below.
  std::string_view first_option;
  bool plain = false;
  // The whole list is checked before an option is acted on: `--help extra` ends with status 2 and
  // no usage text.
  for (const char* argument : arguments) {
    const std::string_view text = argument;
    if (text == "--plain") {
      // Held back until the end, because it counts only when the dialogue runs: `--plain
      // --version` leaves answer.plain false.
      plain = true;
      continue;
    }
    if (text != "--help" && text != "-h" && text != "--version") {
      answer.exit_status = 2;
      // Shown escaped: an argument can hold escape sequences that would act on the terminal.
      answer.err = fitted_lines("cvrisk: unknown argument '" + visible_text(text) +
                                "'; 'cvrisk --help' lists the options\n");
      return answer;
    }
    // Later options are checked but change nothing: `--version --help` prints the version.
    if (first_option.empty()) first_option = text;
  }
  if (first_option.empty()) {
    answer.run_dialogue = true;
    answer.plain = plain;
  } else if (first_option == "--version") {
    // Joined by the compiler, so CVRISK_VERSION has to be a string literal.
    answer.out = "cvrisk " CVRISK_VERSION "\n";
  } else {
    // Only --help and -h can get here.
    answer.out = kUsage;
  }
  return answer;
}

std::optional<int> handle_command_line(int argc, const char* const argv[], bool& plain) {
  // An argc of 0 gives an empty span instead of a wrapped-around length; an argc of 3 gives the
  // two entries from argv[1].
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                               argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  CommandLineAnswer answer = answer_command_line(arguments);
  plain = answer.plain;
  if (answer.run_dialogue) return std::nullopt;
  std::fputs(answer.err.c_str(), stderr);
  // Output may still sit in the stdio buffer after this call, so success is judged only after the
  // flush.
  std::fputs(answer.out.c_str(), stdout);
  // `cvrisk --help > /dev/full` must not report success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("cvrisk: cannot write to standard output\n", stderr);
    return 1;
  }
  // 0 after the help or the version, 2 after an unknown argument.
  return answer.exit_status;
}

}  // namespace cvrisk
