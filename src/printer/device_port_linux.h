#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/signals_posix.h"
#include "printer/printer_port.h"
#include "printer/printer_wait_posix.h"

namespace cvrisk {

// The printer as a device or file path, opened for writing at the first byte, so a run that
// prints nothing never touches it. One write per byte. A byte that is not taken within the
// time-out, or any failure to open or write, becomes one of the three failure statuses.
// SIGPIPE must be ignored, and SIGXFSZ too so that a file past its size limit fails with
// EFBIG (the program does both).
//
// An existing path is opened as it is (a device, a FIFO, a file, through symlinks). A missing
// one is created as a file only where it is certain to be a new file outside the device
// folder: a dangling symlink is not followed, and a missing device is no printer.
//
// A copy going into a regular file is written under an exclusive flock on it, taken at the
// copy's first byte and released at its end, so that copies of runs printing at the same
// time follow each other whole.
class PosixPrinterPort : public PrinterPort {
 public:
  static constexpr std::chrono::milliseconds kByteTimeout{10'000};
  static constexpr const char* kDeviceFolder = "/dev";

  // `on_signal` is called while a byte or the lock waits, at every signal. `byte_timeout` also
  // bounds the wait for the lock of a file. `device_folder` is where nothing is ever created
  // (at the folder or below it, after resolving symlinks); tests point it at a scratch folder.
  PosixPrinterPort(PosixSignals& signals, std::string path, WaitHook on_signal = {},
                   std::chrono::milliseconds byte_timeout = kByteTimeout,
                   std::string device_folder = kDeviceFolder);
  ~PosixPrinterPort() override;
  PosixPrinterPort(const PosixPrinterPort&) = delete;
  PosixPrinterPort& operator=(const PosixPrinterPort&) = delete;

  // Says the run must end when the break key, SIGTERM or a hang-up comes while the byte (or the
  // lock) waits.
  PrinterReply send(std::uint8_t byte) override;
  // Releases the lock of a file, so that another run's copy may follow.
  PrinterReply end_copy() override;
  // After a failure, the path and why it failed; after copies into a regular file, how many
  // went there.
  std::string finish() override;

 private:
  bool open_printer();
  int open_path() const;
  int create_missing() const;
  PrinterReply lock_copy();
  PrinterReply write_byte(std::uint8_t byte);
  PrinterReply timed_out();
  // Remembers the first failure and why, for finish().
  PrinterReply failed(std::uint8_t status, std::string reason);

  PrinterWait wait_;
  std::string path_;
  std::chrono::milliseconds byte_timeout_;
  std::string device_folder_;
  int fd_ = -1;
  bool regular_file_ = false;  // copies are locked and counted
  bool locked_ = false;
  bool copy_started_ = false;
  int copies_ = 0;
  std::string failure_;
};

}  // namespace cvrisk
