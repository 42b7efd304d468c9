#include "printer/printer_channel.h"

#include <cmath>
#include <string>

#include "numbers/number_text.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;

// 0 when the status carries no failure bit; the other bits (busy, acknowledge, selected) say
// nothing about whether the byte went out.
int error_for_status(std::uint8_t status) {
  if (status & kPrinterOutOfPaper) return kErrorOutOfPaper;
  if (status & kPrinterIoError) return kErrorDeviceIo;
  if (status & kPrinterTimeout) return kErrorPrinterTimeout;
  return 0;
}

}  // namespace

PrinterChannel::PrinterChannel(PrinterPort& port, PrintingConsole& console)
    : port_(port), console_(console) {}

void PrinterChannel::print_text(std::string_view text) {
  console_.poll_break();
  send_item(text);
}

void PrinterChannel::print_number(float value) {
  console_.poll_break();
  if (!std::isfinite(value)) throw RunError(kErrorOverflow, Location::PrinterPrintNumber);
  send_item(number_text(value));
}

void PrinterChannel::end_line() { line_break(Location::PrinterLineBreak); }

void PrinterChannel::end_copy() {
  if (failure_) throw *failure_;
  check(port_.end_copy(), Location::PrinterEndCopy);
}

void PrinterChannel::send_item(std::string_view item) {
  // A printer may take seconds per byte: the notice above the report must be on the screen.
  console_.show();
  // The whole item is measured, so one of more than 80 characters starts a fresh line even at
  // column 0. A failure in this break ends the run here rather than printing on unbroken.
  if (column_ + static_cast<long>(item.size()) > kLineWidth) {
    line_break(Location::PrinterLineBreak);
  }
  for (char c : item) {
    send_byte(static_cast<unsigned char>(c), Location::PrinterItemByte);
    ++column_;
    if (column_ == kLineWidth) line_break(Location::PrinterLineBreak);
  }
}

void PrinterChannel::send_byte(unsigned char byte, Location where) {
  if (failure_) throw *failure_;
  check(port_.send(byte), where);
}

void PrinterChannel::check(PrinterReply reply, Location where) {
  if (reply.run_must_end) throw RunEnded();
  const int error = error_for_status(reply.status);
  if (error != 0) {
    failure_.emplace(error, where);
    throw *failure_;
  }
}

void PrinterChannel::line_break(Location where) {
  send_byte(kCarriageReturn, where);
  send_byte(kLineFeed, where);
  column_ = 0;
}

}  // namespace cvrisk
