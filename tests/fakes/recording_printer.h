#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "printer/printer_port.h"

namespace cvrisk {

// A printer that keeps every byte it accepts, and can be told to fail.
class RecordingPrinter : public PrinterPort {
 public:
  // The send() with 0-based index `index` (counting every call, failed ones too) returns
  // `status`, and its byte is not recorded when `status` has a failure bit; with
  // `keep_failing` every later send() answers alike.
  void fail_at(std::size_t index, std::uint8_t status, bool keep_failing = false);
  // The send() with index `index` says that the run must end (SIGTERM while the byte waits).
  void end_run_at(std::size_t index);

  PrinterReply send(std::uint8_t byte) override;
  PrinterReply end_copy() override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
  // Every send() so far, accepted or not.
  std::size_t send_count() const { return send_count_; }
  // Byte counts at which a copy ended, in order.
  const std::vector<std::size_t>& copy_ends() const { return copy_ends_; }
  // end_copy() returns `status` from now on.
  void fail_end_copy(std::uint8_t status) { end_copy_status_ = status; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t send_count_ = 0;
  std::optional<std::size_t> fail_index_;
  PrinterReply fail_reply_;
  bool keep_failing_ = false;
  std::vector<std::size_t> copy_ends_;
  std::uint8_t end_copy_status_ = 0;
};

}  // namespace cvrisk
