#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvrisk {

// Status bits that count as failures, as the PC printer service reports them.
inline constexpr std::uint8_t kPrinterOutOfPaper = 0x20;
inline constexpr std::uint8_t kPrinterIoError = 0x08;
inline constexpr std::uint8_t kPrinterTimeout = 0x01;

// A port's answer to a byte or to the end of a copy.
struct PrinterReply {
  // The printer status after it: 0 when accepted, else failure bits as above.
  std::uint8_t status = 0;
  // The run was asked to end (SIGTERM, hang-up) while the port waited; the status then says
  // nothing and the caller sends nothing more.
  bool run_must_end = false;
  friend bool operator==(const PrinterReply&, const PrinterReply&) = default;
};

inline constexpr PrinterReply kRunMustEnd{0, true};

// The last line told after a printer failure, on a line of its own so that each fits 80 columns.
inline constexpr std::string_view kChooseAnotherPrinter =
    "cvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)\n";

// The printer beneath the channel: one byte at a time, unbuffered. After a failure or an end
// of the run the channel calls it no more, so a port need not remember either.
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // Sends one byte.
  virtual PrinterReply send(std::uint8_t byte) = 0;
  // The last byte of a report copy has been sent: a port that makes one job of each copy
  // (a print command, a locked file) finishes it here.
  virtual PrinterReply end_copy() { return {}; }
  // After the run, once the terminal is restored: ends what the port still has running and
  // says what the user should know of the printer (where the copies went, what failed), in
  // whole lines that begin "cvrisk: " and show nothing from outside raw; empty for nothing.
  virtual std::string finish() { return {}; }
};

}  // namespace cvrisk
