#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "command_line.h"
#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue_stages.h"
#include "numbers/visible_text.h"
#include "platform/signals_posix.h"
#include "printer/printer_channel.h"
#include "printer/printer_setting_linux.h"
#include "terminal/display_mode.h"
#include "terminal/plain_terminal_posix.h"
#include "terminal/terminal_posix.h"
#include "terminal/terminfo.h"

namespace {

int run(cvrisk::TerminalPort& terminal, cvrisk::PrinterPort& printer_port) {
  cvrisk::TextConsole console(terminal);
  cvrisk::PrinterChannel printer(printer_port, console);
  return cvrisk::DialogueDriver(console, cvrisk::make_dialogue_stages(console, printer)).run();
}

// The terminal port of the display mode chosen, or else one line that says why there is none.
struct OpenedTerminal {
  std::unique_ptr<cvrisk::TerminalPort> terminal;
  std::string error;
};

OpenedTerminal open_terminal(bool plain_option, cvrisk::PosixSignals& signals, int& output_error) {
  const char* term = std::getenv("TERM");
  // Read once: it decides the display mode and then draws the screen.
  cvrisk::CapabilitiesRead read = cvrisk::read_capabilities(term, STDOUT_FILENO);
  const cvrisk::DisplayRequest request{.plain_option = plain_option,
                                       .accessible = std::getenv("ACCESSIBLE"),
                                       .term = term,
                                       .entry_places_cursor = read.capabilities.has_value()};
  if (cvrisk::choose_display_mode(request) == cvrisk::DisplayMode::Plain) {
    return {cvrisk::PlainTerminal::open(STDIN_FILENO, STDOUT_FILENO, signals, &output_error), {}};
  }
  auto [terminal, error] =
      cvrisk::PosixTerminal::open(STDIN_FILENO, STDOUT_FILENO, std::move(read), signals);
  return {std::move(terminal), std::move(error)};
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  if (const auto status = cvrisk::handle_command_line(argc, argv, plain)) return *status;
  cvrisk::PosixSignals signals;
  // Set when plain lines could not be written (a full disk, a reader that went away).
  int output_error = 0;
  auto [terminal, error] = open_terminal(plain, signals, output_error);
  if (!terminal) {
    std::fprintf(stderr, "cvrisk: %s\n", error.c_str());
    return 1;
  }
  // A wait for the printer draws the screen again at once after a resize or a continue, as a
  // key wait does. Finished after the terminal is restored, so that what the port tells can be
  // read.
  const auto printer_port =
      cvrisk::make_printer_port(signals, std::getenv("CVRISK_PRINTER"), [&shown = terminal] {
        if (shown) shown->redraw_if_disturbed();
      });
  // The driver catches the run's own ends; anything else is a fault of the program, told
  // after the terminal is back to normal.
  try {
    const int status = run(*terminal, *printer_port);
    terminal.reset();
    if (output_error != 0) {
      const std::string line = "cvrisk: standard output: " +
                               std::string(std::strerror(output_error)) + "; the run was ended\n";
      std::fputs(cvrisk::fitted_lines(line).c_str(), stderr);
    }
    cvrisk::finish_printer_port(*printer_port, stderr);
    // Everything the user sees is put back and told. What is left to undo, the handler of every
    // signal, dies with the process; undoing it took more system calls than the rest of the end.
#ifdef CVRISK_SANITIZED
    // The sanitizers look for leaks at a normal end only.
    return output_error != 0 ? 1 : status;
#else
    std::fflush(nullptr);
    std::_Exit(output_error != 0 ? 1 : status);
#endif
  } catch (const std::exception& fault) {
    error = fault.what();
  } catch (...) {
    error = "unexpected failure";
  }
  terminal.reset();
  std::fputs(cvrisk::fitted_lines("cvrisk: " + error + "\n").c_str(), stderr);
  cvrisk::finish_printer_port(*printer_port, stderr);
  return 1;
}
