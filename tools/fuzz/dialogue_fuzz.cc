// libFuzzer target: the whole dialogue, from the title screen to the end of the run, with the
// real key decoder, console, renderer, driver and report over a fake terminal and printer.
// The input is what the user and the machine do:
//   bytes 0-3   the printer: which send() fails (bytes 0-1) and with what status (byte 2);
//               0xFF stands for "the run must end" (SIGTERM while the byte waits); when the
//               low bit of byte 3 is set, the status comes at the end of each copy instead;
//               bits 1-3 of byte 3 pick the terminal type the frames are drawn for, one of
//               the eight that cvrisk is tested on
//   then        terminal bytes, fed to the key decoder, except
//     0xF0 r c  a resize to (r % 64) rows by (c % 256) columns, at least 1 each
//     0xF1      the break key
//     0xF2 n    a pause of n milliseconds (the decoder's lone-ESC timeout is 50)
//     0xF3      end of input (the terminal goes away)
// Invariants: the run ends with status 0; every frame leaves the model's cursor on the screen
// and the terminal's cursor inside the window; no printed line is longer than 80 characters;
// nothing is sent to the printer after it failed.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal_port.h"
#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue_stages.h"
#include "fakes/recording_printer.h"
#include "printer/printer_channel.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace cvrisk {
namespace {

constexpr std::uint8_t kResize = 0xF0;
constexpr std::uint8_t kBreak = 0xF1;
constexpr std::uint8_t kPause = 0xF2;
constexpr std::uint8_t kEndOfInput = 0xF3;
constexpr std::uint8_t kRunMustEndStatus = 0xFF;

// Names the broken invariant in the fuzzer's log before the crash.
void check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "dialogue_fuzz: invariant broken at line %d\n", line);
  std::abort();
}

// A place the renderer may not know; when it does, it lies within 1..last.
bool unknown_or_within(std::optional<int> at, int last) { return !at || (*at >= 1 && *at <= last); }

// A terminal whose keyboard and window are the fuzzer's input; frames go through the real
// renderer into a state that is checked after each one.
class FuzzedTerminal : public TerminalPort {
 public:
  FuzzedTerminal(const std::uint8_t* data, std::size_t size, const Renderer& renderer)
      : data_(data), size_(size), renderer_(renderer) {}

  void present(const Screen& screen) override {
    last_frame_ = screen;
    have_frame_ = true;
    check(screen.cursor_row() >= 1 && screen.cursor_row() <= kScreenRows);
    check(screen.cursor_column() >= 1 && screen.cursor_column() <= kScreenColumns);
    renderer_.render(shown_, screen, window_);
    check(unknown_or_within(shown_.cursor_row, window_.rows));
    check(unknown_or_within(shown_.cursor_column, window_.columns));
  }

  Wake wait(bool wake_on_break) override {
    for (;;) {
      if (wake_on_break && break_) return Wake::BreakRequested;
      if (!type_ahead_.empty()) return Wake::KeyWaiting;
      if (ended_ || at_ >= size_) return Wake::Ended;
      step();
    }
  }

  Key take_key() override {
    check(!type_ahead_.empty());
    const Key key = type_ahead_.front();
    type_ahead_.pop_front();
    return key;
  }
  bool break_pending() override { return break_; }
  void clear_break() override { break_ = false; }
  void discard_type_ahead() override {
    type_ahead_.clear();
    decoder_ = KeyDecoder();
  }

 private:
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  void step() {
    std::vector<Key> keys;
    const std::uint8_t byte = next();
    switch (byte) {
      case kResize: {
        const int rows = std::max(next() % 64, 1);
        const int columns = std::max(static_cast<int>(next()), 1);
        window_ = TerminalSize{rows, columns};
        request_redraw(shown_);
        if (have_frame_) present(last_frame_);
        break;
      }
      case kBreak:
        break_ = true;
        break;
      case kPause:
        decoder_.time_passed(std::chrono::milliseconds(next()), keys);
        break;
      case kEndOfInput:
        ended_ = true;
        break;
      default:
        decoder_.feed(byte, keys);
        break;
    }
    type_ahead_.insert(type_ahead_.end(), keys.begin(), keys.end());
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  KeyDecoder decoder_;
  std::deque<Key> type_ahead_;
  bool break_ = false;
  bool ended_ = false;
  TerminalSize window_;
  const Renderer& renderer_;
  TerminalState shown_;
  Screen last_frame_;
  bool have_frame_ = false;
};

// Read once: the terminfo entry of each type, or the built-in set where one is missing.
const Renderer& renderer_for(int index) {
  static const std::array<std::optional<Renderer>, 8> renderers = [] {
    constexpr std::array<const char*, 8> kTerms{"xterm-256color", "linux",  "vt220",
                                                "vt100",          "screen", "tmux-256color",
                                                "xterm-mono",     "ansi"};
    std::array<std::optional<Renderer>, 8> result;
    for (std::size_t i = 0; i < kTerms.size(); ++i) {
      CapabilitiesRead read = read_capabilities(kTerms[i], -1);
      result[i].emplace(read.capabilities ? std::move(*read.capabilities)
                                          : builtin_xterm_capabilities());
    }
    return result;
  }();
  return *renderers[static_cast<std::size_t>(index)];
}

}  // namespace
}  // namespace cvrisk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cvrisk;
  if (size < 4) return 0;
  const std::size_t failing_send = static_cast<std::size_t>(data[0] | data[1] << 8);
  const std::uint8_t status = data[2];
  const bool ends_run = status == kRunMustEndStatus;
  const bool at_copy_end = !ends_run && (data[3] & 1) != 0;
  const bool has_failure_bit =
      (status & (kPrinterOutOfPaper | kPrinterIoError | kPrinterTimeout)) != 0;

  RecordingPrinter printer_port;
  if (ends_run) {
    printer_port.end_run_at(failing_send);
  } else if (at_copy_end) {
    printer_port.fail_end_copy(status);
  } else {
    printer_port.fail_at(failing_send, status);
  }
  FuzzedTerminal terminal(data + 4, size - 4, renderer_for(data[3] >> 1 & 7));
  TextConsole console(terminal);
  PrinterChannel printer(printer_port, console);
  check(DialogueDriver(console, make_dialogue_stages(console, printer)).run() == 0);

  const std::string printed = printer_port.text();
  std::size_t line_start = 0;
  for (std::size_t end; (end = printed.find("\r\n", line_start)) != std::string::npos;
       line_start = end + 2) {
    check(end - line_start <= 80);
  }
  check(printed.size() - line_start <= 80);
  // After a failure, or a send that ends the run, the printer hears of nothing more.
  const bool send_fails = ends_run || (!at_copy_end && has_failure_bit);
  if (send_fails && printer_port.send_count() > failing_send) {
    check(printer_port.send_count() == failing_send + 1);
  }
  if (at_copy_end && has_failure_bit && !printer_port.copy_ends().empty()) {
    check(printer_port.copy_ends().size() == 1 &&
          printer_port.send_count() == printer_port.copy_ends().front());
  }
  return 0;
}
