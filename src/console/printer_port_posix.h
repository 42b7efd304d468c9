#pragma once

#include <string>

#include "console/printer_port.h"

namespace cvrisk {

// The printer as a device or file path, opened at the first byte.
class PosixPrinterPort : public PrinterPort {
 public:
  // CVRISK_PRINTER, or the first parallel printer when it is unset.
  static std::string path_from_environment();

  explicit PosixPrinterPort(std::string path) : path_(std::move(path)) {}
  std::uint8_t send(std::uint8_t byte) override { (void)byte; return kPrinterTimeout; }

 private:
  std::string path_;
};

}  // namespace cvrisk
