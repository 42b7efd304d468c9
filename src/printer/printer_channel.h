#pragma once

#include <optional>
#include <string_view>

#include "console/printing_console.h"
#include "numbers/run_error.h"
#include "printer/printer_port.h"

namespace cvrisk {

// The typed report's way to the printer: lines of at most 80 characters ending in CR LF.
// Each text or number is a check point for the break request; a printer failure raises
// RunError 27 (out of paper), 57 (input/output error) or 24 (time-out), in that precedence;
// a port that says the run must end (SIGTERM, a hang-up) raises RunEnded.
class PrinterChannel {
 public:
  static constexpr int kLineWidth = 80;

  PrinterChannel(PrinterPort& port, PrintingConsole& console);

  // Sends the item, preceded by a line break when it does not fit on the rest of the line.
  void print_text(std::string_view text);
  void print_number(float value);
  // CR LF; the column count goes back to 0.
  void end_line();
  // After a copy's last line: the port finishes the copy and reports how it went.
  void end_copy();

  // Characters sent since the last line break.
  int column() const { return column_; }

 private:
  void send_item(std::string_view item);
  void send_byte(unsigned char byte, Location where);
  void line_break(Location where);
  // Throws what the reply calls for, and latches a failure.
  void check(PrinterReply reply, Location where);

  PrinterPort& port_;
  PrintingConsole& console_;
  // Never above 80: every 80th character is followed by a line break.
  int column_ = 0;
  // The first failure, raised again by every later send so that nothing more reaches paper:
  // the port is not called again.
  std::optional<RunError> failure_;
};

}  // namespace cvrisk
