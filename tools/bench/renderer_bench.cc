// Times the renderer alone on the frames of the standard run: the real dialogue over a terminal
// that keeps each frame with what the terminal showed before it, then each frame rendered many
// times from that state.
//
//   renderer_bench [TERM] [--frames]
//
// Prints the run's bytes, the renderer's time for the whole run (the sum of each frame's median)
// and for an echo frame (a typed character; the median of those frames), and the whole run's
// time again with the caches filled with other data before each frame, as they are when a key
// wakes the program; --frames lists each frame with its plan, bytes and median time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal_port.h"
#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue_stages.h"
#include "printer/printer_channel.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace {

// The keys of the standard run: a key at the title and at the introduction, the ratings
// 4 2 1 4 3 3 3 5 each with Enter, NO and Enter twice.
constexpr std::string_view kStandardRun = "  4\r2\r1\r4\r3\r3\r3\r5\rNO\rNO\r";
constexpr int kRepeats = 101;
constexpr int kColdRepeats = 11;

const char* plan_name(cvrisk::Plan plan) {
  switch (plan) {
    case cvrisk::Plan::Nothing:
      return "nothing";
    case cvrisk::Plan::Notice:
      return "notice";
    case cvrisk::Plan::Diff:
      return "diff";
    case cvrisk::Plan::Scroll:
      return "scroll";
    case cvrisk::Plan::EraseDisplay:
      return "erase-display";
    case cvrisk::Plan::EraseBelow:
      return "erase-below";
    case cvrisk::Plan::EraseFromCursorRow:
      return "erase-from-cursor-row";
  }
  return "?";
}

struct Frame {
  cvrisk::TerminalState before;
  cvrisk::Screen wanted;
  std::string bytes;
  cvrisk::Plan plan = cvrisk::Plan::Nothing;
};

// Renders each frame as it comes, and keeps it.
class RecordingTerminal : public cvrisk::TerminalPort {
 public:
  explicit RecordingTerminal(const cvrisk::Renderer& renderer) : renderer_(renderer) {
    for (char key : kStandardRun) keys_.push_back(cvrisk::Key{static_cast<unsigned char>(key), 0});
  }

  void present(const cvrisk::Screen& screen) override {
    Frame frame{shown_, screen, {}, {}};
    frame.bytes = renderer_.render(shown_, screen, cvrisk::TerminalSize{}, &frame.plan);
    frames_.push_back(std::move(frame));
  }
  Wake wait(bool) override { return keys_.empty() ? Wake::Ended : Wake::KeyWaiting; }
  cvrisk::Key take_key() override {
    const cvrisk::Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool break_pending() override { return false; }
  void clear_break() override {}
  void discard_type_ahead() override {}

  const std::vector<Frame>& frames() const { return frames_; }

 private:
  const cvrisk::Renderer& renderer_;
  cvrisk::TerminalState shown_;
  std::deque<cvrisk::Key> keys_;
  std::vector<Frame> frames_;
};

// The run's frames are the same whatever is printed.
class NoPrinter : public cvrisk::PrinterPort {
 public:
  cvrisk::PrinterReply send(std::uint8_t) override { return {cvrisk::kPrinterTimeout, false}; }
};

std::vector<Frame> standard_run(const cvrisk::Renderer& renderer) {
  RecordingTerminal terminal(renderer);
  NoPrinter printer_port;
  cvrisk::TextConsole console(terminal);
  cvrisk::PrinterChannel printer(printer_port, console);
  cvrisk::DialogueDriver(console, cvrisk::make_dialogue_stages(console, printer)).run();
  return terminal.frames();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Memory larger than the caches, written over before a cold frame.
std::vector<unsigned char>& cache_sweep() {
  static std::vector<unsigned char> sweep(std::size_t{64} << 20, 1);
  return sweep;
}

// The median time of rendering `frame` from the state before it, in microseconds; `cold`:
// with the caches filled with other data first, as they are when a key wakes the program.
double frame_microseconds(const cvrisk::Renderer& renderer, const Frame& frame, bool cold) {
  std::vector<double> times;
  for (int i = 0; i < (cold ? kColdRepeats : kRepeats); ++i) {
    if (cold) {
      std::vector<unsigned char>& sweep = cache_sweep();
      for (std::size_t at = 0; at < sweep.size(); at += 64) {
        sweep[at] = static_cast<unsigned char>(sweep[at] + 1);
      }
    }
    cvrisk::TerminalState shown = frame.before;
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = renderer.render(shown, frame.wanted, cvrisk::TerminalSize{});
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return median(times);
}

std::string visible(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code == 0x1b) {
      out += "\\E";
    } else if (code < 32) {
      out += '^';
      out += static_cast<char>(code + 64);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* term = "xterm-256color";
  bool list_frames = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) {
      list_frames = true;
    } else {
      term = argv[i];
    }
  }
  cvrisk::CapabilitiesRead read = cvrisk::read_capabilities(term, -1);
  if (!read.capabilities) {
    std::fprintf(stderr, "renderer_bench: %s\n", read.error.c_str());
    return 1;
  }
  const cvrisk::Renderer renderer(std::move(*read.capabilities));
  const std::vector<Frame> frames = standard_run(renderer);
  double total = 0;
  double cold_total = 0;
  std::size_t bytes = 0;
  std::vector<double> echoes;
  for (const Frame& frame : frames) {
    const double microseconds = frame_microseconds(renderer, frame, false);
    cold_total += frame_microseconds(renderer, frame, true);
    total += microseconds;
    bytes += frame.bytes.size();
    if (frame.bytes.size() == 1) echoes.push_back(microseconds);
    if (list_frames) {
      std::printf("%-22s %5zu bytes %8.1f us  %s\n", plan_name(frame.plan), frame.bytes.size(),
                  microseconds, visible(frame.bytes).c_str());
    }
  }
  std::printf(
      "TERM=%s: %zu bytes; renderer %.0f us a standard run, %.2f us an echo frame, %.0f us a "
      "standard run cold\n",
      term, bytes, total, median(echoes), cold_total);
  return 0;
}
