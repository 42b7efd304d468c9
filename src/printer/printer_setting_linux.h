#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/signals_posix.h"
#include "printer/printer_port.h"

namespace cvrisk {

// The port that a CVRISK_PRINTER setting names: a print command after a leading '|', else a
// device or file path.
std::unique_ptr<PrinterPort> make_printer_port(PosixSignals& signals, const std::string& setting);

// After the run, once the terminal is restored: finishes the port and writes what it has to
// tell (PrinterPort::finish) to `out`, starting on a line of its own on a terminal.
void finish_printer_port(PrinterPort& port, std::FILE* out);

}  // namespace cvrisk
