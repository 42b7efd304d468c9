#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "console/printer_port.h"

namespace cvrisk {

// The printer as a device or file path, opened for writing at the first byte, so a run that
// prints nothing never touches it. One write per byte. A byte that is not taken within the
// time-out, or any failure to open or write, becomes one of the three failure statuses; the
// first failure repeats for every later byte. SIGPIPE must be ignored (the program does).
class PosixPrinterPort : public PrinterPort {
 public:
  static constexpr std::chrono::milliseconds kByteTimeout{10'000};
  static constexpr const char* kDefaultPath = "/dev/lp0";

  // CVRISK_PRINTER, or the first parallel printer when it is unset or empty.
  static std::string path_from_environment();

  explicit PosixPrinterPort(std::string path,
                            std::chrono::milliseconds byte_timeout = kByteTimeout);
  ~PosixPrinterPort() override;
  PosixPrinterPort(const PosixPrinterPort&) = delete;
  PosixPrinterPort& operator=(const PosixPrinterPort&) = delete;

  // Throws UserBreak when SIGTERM or SIGHUP arrives while the byte is pending.
  std::uint8_t send(std::uint8_t byte) override;

 private:
  bool open_printer();
  std::uint8_t write_byte(std::uint8_t byte);
  std::uint8_t status_after_timeout() const;
  void arm_timer(bool on);

  std::string path_;
  std::chrono::milliseconds byte_timeout_;
  int fd_ = -1;
  bool have_timer_ = false;
  timer_t timer_{};
  std::uint8_t failure_ = 0;
};

}  // namespace cvrisk
