// Times the renderer alone on the frames of the standard run: the screens of the real dialogue,
// each drawn once after the one before it, then each drawn many times from what the terminal
// showed before it.
//
//   renderer_bench [TERM] [--frames]
//
// Prints the run's bytes, the renderer's time for the whole run (the sum of each frame's median)
// and for an echo frame (a typed character; the median of those frames), and the whole run's
// time again with the caches filled with other data before each frame, as they are when a key
// wakes the program, and the most heap allocations of a frame after the first (counted by a
// replaced operator new) with their sum; --frames lists each frame with its bytes, allocations
// and median time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "allocations/counting_new.h"
#include "console/screen.h"
#include "fakes/standard_run.h"
#include "terminal/renderer.h"
#include "terminal/terminfo.h"

namespace {

constexpr int kRepeats = 101;
constexpr int kColdRepeats = 11;

struct Frame {
  cvrisk::TerminalState before;
  cvrisk::Screen wanted;
  std::string bytes;
  std::size_t allocations = 0;  // operator new's calls while it was drawn
};

// The standard run's screens, each drawn once from what the terminal showed after the last.
std::vector<Frame> standard_run(const cvrisk::Renderer& renderer) {
  std::vector<Frame> frames;
  cvrisk::TerminalState shown;
  for (const cvrisk::Screen& screen : cvrisk::standard_run_screens()) {
    Frame frame{shown, screen, {}, 0};
    const std::size_t before = cvrisk::heap_allocations();
    const std::string_view bytes = renderer.render(shown, screen, cvrisk::TerminalSize{});
    frame.allocations = cvrisk::heap_allocations() - before;
    frame.bytes = bytes;
    frames.push_back(std::move(frame));
  }
  return frames;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Where each frame's length goes, so that a whole-program build cannot leave a frame out.
volatile std::size_t frame_length = 0;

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
    const std::string_view bytes = renderer.render(shown, frame.wanted, cvrisk::TerminalSize{});
    const auto end = std::chrono::steady_clock::now();
    frame_length = bytes.size();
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
  std::size_t most_allocations = 0;
  std::size_t allocations = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    most_allocations = std::max(most_allocations, frames[i].allocations);
    allocations += frames[i].allocations;
  }
  for (const Frame& frame : frames) {
    const double microseconds = frame_microseconds(renderer, frame, false);
    cold_total += frame_microseconds(renderer, frame, true);
    total += microseconds;
    bytes += frame.bytes.size();
    if (frame.bytes.size() == 1) echoes.push_back(microseconds);
    if (list_frames) {
      std::printf("%5zu bytes %4zu allocations %8.1f us  %s\n", frame.bytes.size(),
                  frame.allocations, microseconds, visible(frame.bytes).c_str());
    }
  }
  std::printf(
      "TERM=%s: %zu bytes; renderer %.0f us a standard run, %.2f us an echo frame, %.0f us a "
      "standard run cold; %zu heap allocations at most a frame after the first, %zu in all\n",
      term, bytes, total, median(echoes), cold_total, most_allocations, allocations);
  return 0;
}
