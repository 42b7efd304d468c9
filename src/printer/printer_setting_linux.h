#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals_posix.h"
#include "printer/printer_port.h"
#include "printer/printer_wait_posix.h"

namespace cvrisk {

// The device tried first when CVRISK_PRINTER is unset or empty: the first parallel printer.
inline constexpr const char* kDefaultPrinterDevice = "/dev/lp0";
// Without that device: the spooler's default destination (lp honours PRINTER, LPDEST and
// lpoptions), each copy a job with a title of its own and half-inch margins (in points),
// without which a queue that has none of its own (a PDF printer) prints at the paper's edge.
inline constexpr const char* kDefaultPrintCommand =
    "lp -t \"Cardiovascular risk report\" -o page-left=36 -o page-top=36";
// How the line after the run names it.
inline constexpr const char* kDefaultDestinationShown = "the default printer";

// A printer as CVRISK_PRINTER names it.
struct PrinterChoice {
  enum class Kind { Command, Path } kind = Kind::Path;
  std::string text;  // the command for /bin/sh -c, or the path
  friend bool operator==(const PrinterChoice&, const PrinterChoice&) = default;
};

// A print command after a leading '|', blanks before it skipped; else a device or file path,
// exactly as it stands. Nothing for an empty setting.
std::optional<PrinterChoice> named_printer(std::string_view setting);

// The printer of an unset or empty setting: `default_device` when it exists, else the
// spooler's default destination when lp is found on PATH, else `default_device` all the same,
// which then fails as a missing printer.
PrinterChoice default_printer(const std::string& default_device);

// The port for the CVRISK_PRINTER setting (null when unset). Unset or empty: the default
// printer above, looked for when the first byte is printed, so that a run that prints nothing
// never searches the machine; the spooler's request ids are told after the run with the
// copies. `on_signal` is called whenever a signal wakes a wait of the port (PrinterWait).
std::unique_ptr<PrinterPort> make_printer_port(
    PosixSignals& signals, const char* setting, WaitHook on_signal = {},
    const std::string& default_device = kDefaultPrinterDevice);

// After the run, once the terminal is restored: finishes the port and writes what it has to
// tell (PrinterPort::finish) to `out`, starting on a line of its own on a terminal, each line
// fitted to the message width.
void finish_printer_port(PrinterPort& port, std::FILE* out);

}  // namespace cvrisk
