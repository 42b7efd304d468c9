/*
 * Plays a printer that keeps the bytes sent to it and can fail, or end the run, at a chosen send.
 */
#include "fakes/recording_printer.h"

namespace cvrisk {

void RecordingPrinter::fail_at(std::size_t index, std::uint8_t status, bool keep_failing) {
  fail_index_ = index;
  fail_reply_ = PrinterReply{status, false};
  keep_failing_ = keep_failing;
}

// Uses the same fields as fail_at, so the later of the two calls replaces the earlier.
void RecordingPrinter::end_run_at(std::size_t index) {
  fail_index_ = index;
  fail_reply_ = kRunMustEnd;
  keep_failing_ = false;
}

PrinterReply RecordingPrinter::send(std::uint8_t byte) {
  // Failed sends count too, so a retry of a refused byte has the next index.
  std::size_t index = send_count_++;
  if (fail_index_ && (index == *fail_index_ || (keep_failing_ && index > *fail_index_))) {
    // Status bits that are no failure (busy, selected) come with a byte the printer took.
    constexpr std::uint8_t kFailureBits = kPrinterOutOfPaper | kPrinterIoError | kPrinterTimeout;
    if (!fail_reply_.run_must_end && (fail_reply_.status & kFailureBits) == 0) {
      bytes_.push_back(byte);
    }
    return fail_reply_;
  }
  bytes_.push_back(byte);
  return {};
}

PrinterReply RecordingPrinter::end_copy() {
  // Stored as a running byte count: copies of 3 and 2 bytes give 3 and 5.
  copy_ends_.push_back(bytes_.size());
  return {end_copy_status_, false};
}

}  // namespace cvrisk
