#pragma once

#include <cstdint>

namespace cvrisk {

// Status bits that count as failures, as the PC printer service reports them.
inline constexpr std::uint8_t kPrinterOutOfPaper = 0x20;
inline constexpr std::uint8_t kPrinterIoError = 0x08;
inline constexpr std::uint8_t kPrinterTimeout = 0x01;

// The printer beneath the channel: one byte at a time, unbuffered.
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // Sends one byte and returns the printer status after it (0 when it was accepted). May throw
  // UserBreak when the run must end while the byte is pending (SIGTERM, hang-up).
  virtual std::uint8_t send(std::uint8_t byte) = 0;
  // The last byte of a report copy has been sent: a port that makes one job of each copy
  // (a print command, a locked file) finishes it here. Returns the status as send() does.
  virtual std::uint8_t end_copy() { return 0; }
};

}  // namespace cvrisk
