#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal_port.h"
#include "platform/signals_posix.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace cvrisk {

// The real terminal: raw modes on the controlling terminal, our own escape-sequence renderer
// and key reader, and everything put back on every way out of the run.
//
// Modes while running: no echo, no canonical input, no output processing, no input
// translation or flow control, 8-bit characters. Signals stay on for the quit key alone
// (Ctrl+\, the break key); the interrupt and suspend keys are ordinary keys. Autowrap is off
// and the cursor hidden, where the terminal can do that. Every change is recorded before it is made
// and undone in reverse order by the destructor, at exit, and by the handlers of signals that end
// the process. A stop puts them back for the shell and a continue applies them again and draws the
// whole screen. Only one can be open at a time in a process.
class PosixTerminal : public TerminalPort {
 public:
  // The terminal taken over, or else one line that says why not.
  struct Opened {
    std::unique_ptr<PosixTerminal> terminal;
    std::string error;
  };
  // Takes over the terminal on in_fd/out_fd, whose type is `term` (the TERM variable, may be
  // null), drawing with what its terminfo entry says it can do. Fails when they are not a
  // terminal or one that cannot place the cursor; nothing is touched then. `signals` must
  // outlive it.
  static Opened open(int in_fd, int out_fd, const char* term, PosixSignals& signals);
  // The same with the entry already read (read_capabilities(term, out_fd)), so that a caller
  // that has asked it for the display mode does not read it twice.
  static Opened open(int in_fd, int out_fd, CapabilitiesRead read, PosixSignals& signals);
  // Restores the terminal's modes, cursor, autowrap and attributes, and drops unread input so
  // that the shell never reads keys typed for the run; the screen keeps what the run left on
  // it and the cursor stays where the last frame put it.
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void present(const Screen& screen) override;
  Wake wait(bool wake_on_break) override;
  Key take_key() override;
  bool break_pending() override;
  void clear_break() override;
  void discard_type_ahead() override;
  void redraw_if_disturbed() override { redraw_after_disturbance(); }
  void run_ending() override { ending_ = true; }

 private:
  PosixTerminal(int in_fd, int out_fd, PosixSignals& signals, TerminalSize size, Renderer renderer);
  // Writes everything, as long as the terminal takes it; gives up on a dead terminal, when the
  // run is asked to end, and once the run ends on a terminal that takes nothing for a moment.
  void send(std::string_view bytes);
  void read_input();
  // Keys read by a stop come first, before anything read later.
  void take_stashed_input();
  // After a resize or a continue: the whole screen drawn again from the model. False when
  // there was neither.
  bool redraw_after_disturbance();
  void feed(const unsigned char* bytes, std::size_t size);

  // A stop is let in only inside the polls (each waits with the stop allowed), so that its
  // handler never reads keys while the terminal does; holding it for the terminal's life,
  // rather than for each wait, spares each key two system calls.
  StopHold stop_hold_;
  int in_fd_;
  int out_fd_;
  // The terminal's own description of the output, when out_fd_ is that; else -1.
  int own_out_fd_ = -1;
  PosixSignals& signals_;
  TerminalSize size_;
  Renderer renderer_;
  TerminalState shown_;
  std::optional<Screen> last_frame_;
  KeyDecoder decoder_;
  // When the last byte of an unfinished sequence was read, in CLOCK_MONOTONIC ms.
  long long decoder_last_byte_ms_ = 0;
  std::deque<Key> type_ahead_;
  bool input_ended_ = false;
  bool output_dead_ = false;
  bool ending_ = false;
};

}  // namespace cvrisk
