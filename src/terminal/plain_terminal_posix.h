#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/terminal_port.h"
#include "platform/signals_posix.h"
#include "terminal/key_decoder.h"

namespace cvrisk {

// The screen as plain lines, for screen readers, terminals that cannot place the cursor and
// scripts: before each wait, what changed since the last one (plain_lines), and the input read
// a line at a time. Standard input and output may each be a terminal, a pipe or a file; no
// byte but the characters of the screen and the line end is ever written.
//
// On a terminal, a line input uses the terminal's own line editing (canonical mode) and a key
// wait takes one key with echo off; Ctrl+C and Ctrl+\ are set as its interrupt and quit keys,
// both break requests. The modes found are put back by the destructor, at exit, before a stop
// and by the handlers of signals that end the process; a continue applies the run's again.
// From a pipe or a file, each line input and each key wait takes one line. Where no terminal
// echoes the typing on the output, the answer is written after its prompt, so that a
// transcript reads as a session. Only one can be open at a time in a process.
class PlainTerminal : public TerminalPort {
 public:
  // `signals` must outlive it. A write to the output that fails, other than on a terminal
  // (which has gone away then), ends the run at the next wait, and its errno is left in
  // `*output_error`, which must outlive the terminal: its last writes come as it is destroyed.
  static std::unique_ptr<PlainTerminal> open(int in_fd, int out_fd, PosixSignals& signals,
                                             int* output_error = nullptr);
  // Writes what the last screen changed, ends the last line (also after SIGTERM or SIGHUP, and
  // before the process dies of a signal), puts the modes back and drops unread keys typed on
  // the terminal.
  ~PlainTerminal() override;
  PlainTerminal(const PlainTerminal&) = delete;
  PlainTerminal& operator=(const PlainTerminal&) = delete;

  // A screen presented while the keys of a line read are being taken is the user's own typing
  // replayed, already on the output. One with a hidden cursor (a key wait, or a pause for the
  // printer) is written at once; one with the cursor shown waits for its line input or the end.
  void present(const Screen& screen) override;
  // A visible cursor on the last screen means a line input: its "? " is written last, with no
  // line end, and one line is read.
  Wake wait(bool wake_on_break) override;
  Key take_key() override;
  bool break_pending() override;
  void clear_break() override;
  void discard_type_ahead() override;

 private:
  enum class Input { Line = 0, Key = 1 };
  PlainTerminal(int in_fd, int out_fd, PosixSignals& signals, bool input_is_terminal,
                bool output_is_terminal, bool echo_shows_answer, bool output_needs_return,
                int* output_error);
  void write_changes(bool line_input);
  void use_modes(Input input);
  // One step of reading: queues the keys of a complete line or key, or notes the end of the
  // input; returns early when a signal arrived.
  void read_input(Input input);
  void read_key_from_terminal();
  // The first whole line in buffer_: its length and its line end's; {0, 0} while none.
  struct LineSpan {
    std::size_t length = 0;
    std::size_t ending = 0;
  };
  LineSpan first_line() const;
  void take_line(std::string_view line, Input input);
  void send(std::string_view text);

  int in_fd_;
  int out_fd_;
  PosixSignals& signals_;
  const bool input_is_terminal_;
  const bool output_is_terminal_;
  // The input's terminal echoes on the output: a typed answer is there already.
  const bool echo_shows_answer_;
  // A terminal that does not turn a line feed into CR LF itself.
  const bool output_needs_return_;
  Screen seen_;
  Screen latest_;
  bool unwritten_ = false;
  bool modes_set_ = false;
  Input modes_ = Input::Key;
  std::deque<Key> keys_;
  // Bytes read but not yet taken: the rest of a pipe's read, or lines a terminal gave at once.
  std::string buffer_;
  // The last line ended with the CR that buffer_ ended with: an LF read next belongs to it.
  bool line_feed_is_returns_ = false;
  KeyDecoder decoder_;
  bool input_ended_ = false;
  bool output_dead_ = false;
  int* output_error_;
};

}  // namespace cvrisk
