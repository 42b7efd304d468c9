#include "printer/printer_setting_linux.h"

#include <unistd.h>

#include "printer/command_port_linux.h"
#include "printer/device_port_linux.h"

namespace cvrisk {

std::unique_ptr<PrinterPort> make_printer_port(PosixSignals& signals, const std::string& setting) {
  if (!setting.empty() && setting.front() == '|') {
    return std::make_unique<CommandPrinterPort>(signals, setting.substr(1));
  }
  return std::make_unique<PosixPrinterPort>(signals, setting);
}

void finish_printer_port(PrinterPort& port, std::FILE* out) {
  const std::string text = port.finish();
  if (text.empty()) return;
  // On the terminal the cursor stays where the run left it, often after the error line.
  if (isatty(fileno(out))) std::fputc('\n', out);
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

}  // namespace cvrisk
