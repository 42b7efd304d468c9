#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "command_line.h"
#include "console/printer_channel.h"
#include "platform/printer_command_posix.h"
#include "platform/printer_port_posix.h"
#include "platform/signals_posix.h"
#include "platform/terminal_posix.h"
#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue/opening_screens.h"
#include "evaluation/result_screen.h"
#include "questionnaire/rating_screens.h"
#include "report/typed_report.h"

namespace {

int run(cvrisk::PosixTerminal& terminal, cvrisk::PrinterPort& printer_port) {
  cvrisk::TextConsole console(terminal);
  cvrisk::PrinterChannel printer(printer_port, console);

  cvrisk::DialogueStages stages{
      .show_opening_screens = [&] { cvrisk::show_opening_screens(console); },
      .run_questionnaire = [&](cvrisk::RiskProfile& p) { cvrisk::run_questionnaire(console, p); },
      .show_result = [&](cvrisk::RiskProfile& p) { return cvrisk::show_result(console, p); },
      .prepare_report = [&] { return cvrisk::prepare_report(console); },
      .print_report_copy =
          [&](const cvrisk::RiskProfile& p, const std::string& name) {
            cvrisk::print_report_copy(printer, p, name);
          },
  };
  return cvrisk::DialogueDriver(console, std::move(stages)).run();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = cvrisk::handle_command_line(argc, argv)) return *status;
  cvrisk::PosixSignals signals;
  std::string error;
  auto terminal = cvrisk::PosixTerminal::open(STDIN_FILENO, STDOUT_FILENO, std::getenv("TERM"),
                                              signals, &error);
  if (!terminal) {
    std::fprintf(stderr, "cvrisk: %s\n", error.c_str());
    return 1;
  }
  // Finished after the terminal is restored, so that a print command's messages can be read.
  const auto printer_port =
      cvrisk::make_printer_port(signals, cvrisk::PosixPrinterPort::path_from_environment());
  // The driver catches the run's own ends; anything else is a fault of the program, told
  // after the terminal is back to normal.
  try {
    const int status = run(*terminal, *printer_port);
    terminal.reset();
    cvrisk::finish_printer_port(*printer_port, stderr);
    return status;
  } catch (const std::exception& fault) {
    error = fault.what();
  } catch (...) {
    error = "unexpected failure";
  }
  terminal.reset();
  std::fprintf(stderr, "cvrisk: %s\n", error.c_str());
  cvrisk::finish_printer_port(*printer_port, stderr);
  return 1;
}
