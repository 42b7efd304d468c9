#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals_posix.h"
#include "printer/printer_port.h"
#include "printer/printer_wait_posix.h"

namespace cvrisk {

// How the line after the run names where a print command's copies went.
struct PrintDestination {
  // Empty: the command itself, as '|COMMAND'.
  std::string shown;
  // The command is the spooler's client (lp): its standard output, where it writes
  // "request id is QUEUE-N", is kept and the ids are told with the copies.
  bool request_ids = false;
};

// The printer as a print command (`lp -d office`), run with /bin/sh -c once per report copy:
// started at the copy's first byte, fed exactly the copy's bytes on its standard input, and
// waited for at the copy's end, so that each copy is one print job whose outcome is known
// before the another-copy question. The command runs in a session of its own with no
// terminal: standard output goes to /dev/null (or is kept, for the spooler's request ids),
// standard error is kept (the last 4 KiB) to be told after the run. Failures become printer
// statuses:
// - it cannot be started, exits with a status other than 0 or is killed by a signal: time-out
//   (error 24, the printer could not be reached);
// - it exits with 0 without having taken the whole copy: input/output error (57);
// - it stalls: takes no byte from the pipe for the time-out, or does not exit within the
//   time-out after the last byte it took: time-out, and the command is ended (SIGTERM, then
//   SIGKILL). A command that keeps taking bytes, however slowly (a slow printer behind it), is
//   still working: the pipe holds a whole copy at once, so the time-out counts from the last
//   byte taken, not from the copy's end.
// The port keeps the pipe's read end open itself, so a command that stops reading never makes a
// write fail with EPIPE: its exit is seen instead, and what it left in the pipe tells whether it
// took the whole copy, however early or late it stopped.
class CommandPrinterPort : public PrinterPort {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10'000};
  // At most this much of what the command writes on standard error (or on standard output,
  // when it is kept) is kept: the end of it.
  static constexpr std::size_t kMessageLimit = 4096;

  // `command` is given to /bin/sh -c as it stands. `on_signal` is called while the port waits
  // for the command, at every signal. A shorter time-out is for tests; the grace given to a
  // command before it is ended is never longer than the time-out.
  CommandPrinterPort(PosixSignals& signals, std::string command, WaitHook on_signal = {},
                     std::chrono::milliseconds timeout = kTimeout,
                     PrintDestination destination = {});
  // Ends the run's last command, if one is still running, as finish() does.
  ~CommandPrinterPort() override;
  CommandPrinterPort(const CommandPrinterPort&) = delete;
  CommandPrinterPort& operator=(const CommandPrinterPort&) = delete;

  // Says the run must end when the break key, SIGTERM or a hang-up comes while the command
  // keeps the byte or the copy's end waiting.
  PrinterReply send(std::uint8_t byte) override;
  PrinterReply end_copy() override;

  // For the end of the run (a break or a failure in the middle of a copy): closes the copy's
  // input, gives the command a short grace to finish what it was sent, then ends it; at once
  // when no command is running. Then tells what the commands wrote on standard error
  // (prefixed_messages), how many copies the commands took whole and where they went
  // (copies_sent), and after a failure where to look for a printer.
  std::string finish() override;

  // What the commands of the run wrote on standard error, the last kMessageLimit bytes.
  const std::string& messages() const { return messages_; }

 private:
  // One run of the command, for one copy.
  struct Job {
    pid_t pid = -1;
    int input = -1;         // write end of the command's standard input
    int input_reader = -1;  // our copy of its read end, to count what the command left
    int errors = -1;        // read end of the command's standard error
    int output = -1;        // read end of its standard output, when kept
    int exit_fd = -1;       // readable once the command has exited
    bool exited = false;
    int wait_status = 0;
    std::size_t sent = 0;   // bytes written into the pipe
    std::size_t taken = 0;  // of those, what the command had read at the last look
    std::chrono::steady_clock::time_point last_taken;  // when that look saw it take more
  };
  enum class Wake { Writable, Exited, Deadline, EndOfRun };

  bool start();
  // finish() without the words.
  void end_job();
  // Waits, reading the command's standard error meanwhile, until the command exits, its input
  // can take a byte (when `for_input`), the run is to end, or the command has stalled for the
  // time-out. With `grace_end` the run is ending already: the wait goes on until then instead.
  Wake wait_for(bool for_input,
                std::optional<std::chrono::steady_clock::time_point> grace_end = {});
  // Looks whether the command has read more of the pipe since the last look; returns when it
  // counts as stalled: a time-out after the last look that saw it take a byte.
  std::chrono::steady_clock::time_point look_at_progress();
  // With the input closed: the status of the copy once the command has exited.
  std::uint8_t end_of_copy(bool all_sent);
  // A wait that ended neither in room for the byte nor in the command's exit: the run is to
  // end, or the time is up and the command is ended.
  std::uint8_t stalled(Wake wake);
  // SIGTERM to the whole group, SIGKILL after the grace; the command is reaped.
  void end_command();
  bool reaped(bool block);
  // Whether the command has exited, without reaping it, so that its process group cannot be
  // taken by another process meanwhile.
  bool exited_unreaped() const;
  // How long a wait may go on before it looks whether the command has exited: up to `deadline`
  // when the exit can be polled for.
  std::chrono::steady_clock::time_point exit_look(
      std::chrono::steady_clock::time_point deadline) const;
  // Reads what the command wrote on standard error and on a kept standard output.
  void read_errors();
  void close_job();
  // The reply for a status, or the end of the run once a wait was cut short for it.
  PrinterReply reply(std::uint8_t status);

  PrinterWait wait_;
  std::string command_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds grace_;
  PrintDestination destination_;
  Job job_;
  bool ending_ = false;
  bool failed_ = false;
  int copies_ = 0;  // taken whole by a command that exited 0
  std::string messages_;
  std::string output_;
};

// What the commands said, each line prefixed "cvrisk: printer command: ", with its control
// characters shown escaped, as it is told after the run.
std::string prefixed_messages(std::string_view messages);

// The line that tells how many copies went to `destination` (shown as it stands), with the
// request ids that the spooler wrote in `output` ("request id is PDF-3 (1 file(s))": in any
// language, the last word of a line that is a name, a dash and digits); the rest of `output`,
// lines without an id, follows as prefixed_messages (alone when no copy was sent). Ids that
// would make the line longer than 80 columns are cut to the first and the last.
std::string copies_sent(int copies, std::string_view destination, std::string_view output);

}  // namespace cvrisk
