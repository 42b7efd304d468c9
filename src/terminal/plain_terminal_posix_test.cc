#include "terminal/plain_terminal_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "console/text_console.h"
#include "numbers/run_error.h"

namespace cvrisk {
namespace {

// Everything waiting on `fd` (non-blocking), and up to two seconds more until `until` shows.
std::string drain(int fd, const std::string& until = "") {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
    if (all.find(until) != std::string::npos || std::chrono::steady_clock::now() > deadline) {
      return all;
    }
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, 50);
  }
}

// Standard input and output as pipes, the way a script runs it.
class PlainPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
    fcntl(out_[0], F_SETFL, fcntl(out_[0], F_GETFL) | O_NONBLOCK);
    terminal_ = PlainTerminal::open(in_[0], out_[1], signals_);
  }
  void TearDown() override {
    terminal_.reset();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void input(const std::string& bytes) {
    ASSERT_EQ(write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end_input() {
    close(in_[1]);
    in_[1] = -1;
  }
  std::string output() { return drain(out_[0]); }

  PosixSignals signals_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<PlainTerminal> terminal_;
};

TEST_F(PlainPipesTest, AnswerIsTheLineAsTheFieldTakesItWrittenAfterItsPrompt) {
  TextConsole console(*terminal_);
  // A CR LF file, a tab and a control byte: only the characters stay.
  input("  yes, \tno\x01\r\n" + std::string(300, 'x') + "\n\n");
  console.clear_screen();
  console.print_line_at({2, 1, "QUESTION"});
  console.place_cursor(4, 10);
  console.read_line();
  EXPECT_EQ(console.typed_line(), "  yes, no");
  EXPECT_EQ(output(), "\nQUESTION\n\n         ? " + std::string("  yes, no\n"));

  // 255 characters fill row 23 and scroll twice: rows that the typing wrote or moved are
  // already on the output.
  console.place_cursor(23, 40);
  console.read_line();
  EXPECT_EQ(console.typed_line(), std::string(255, 'x'));
  EXPECT_EQ(output(), "                                       ? " + std::string(255, 'x') + "\n");

  console.print_line_at({24, 1, "Press a key"});
  console.wait_for_key();
  EXPECT_EQ(output(), "Press a key\n");
}

TEST_F(PlainPipesTest, KeyWaitTakesOneLineAndTheEndOfInputEndsTheRunAfterALastLine) {
  TextConsole console(*terminal_);
  input("typed at a key wait\n4");  // no line end after the last answer
  end_input();
  console.wait_for_key();
  console.read_line();
  EXPECT_EQ(console.typed_line(), "4");
  EXPECT_THROW(console.wait_for_key(), RunEnded);
  console.end_run();
  terminal_.reset();
  EXPECT_EQ(output(), "? 4\n");
}

// A script that answers with a lone CR and waits for the next question gets it at once; the LF
// that may come after that CR ends no second line.
TEST_F(PlainPipesTest, ALoneReturnEndsTheLineAtOnceAndTheLineFeedAfterItNone) {
  TextConsole console(*terminal_);
  input("YES\r");
  auto first = std::async(std::launch::async, [&console] {
    console.read_line();
    return console.typed_line();
  });
  const bool at_once = first.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  input("\nNO\n");
  EXPECT_TRUE(at_once);
  EXPECT_EQ(first.get(), "YES");
  console.read_line();
  EXPECT_EQ(console.typed_line(), "NO");
}

// The user's terminal, on the slave side of a pty; the test types and reads on the master.
class PlainPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(tcgetattr(slave_, &found_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  termios modes() const {
    termios now{};
    EXPECT_EQ(tcgetattr(slave_, &now), 0);
    return now;
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  PosixSignals signals_;
  int master_ = -1;
  int slave_ = -1;
  termios found_{};
};

// `screen` cleared, with `text` at its top.
Screen cleared_with(Screen screen, const std::string& text, bool line_input) {
  screen.clear();
  for (char c : text) screen.write_char(c);
  if (!line_input) screen.new_line();
  screen.set_cursor_visible(line_input);
  return screen;
}

// Esc and a key typed at once are two keys, as on the full screen: the second answers the next
// key wait. Before a line input it goes, as the terminal's line editing never saw it.
TEST_F(PlainPtyTest, AKeyTypedRightAfterEscIsTheNextKeyWaitsOrNobodysBeforeALine) {
  auto terminal = PlainTerminal::open(slave_, slave_, signals_);
  const Screen key_wait = cleared_with(Screen{}, "Press a key", false);
  for (const bool line_next : {false, true}) {
    SCOPED_TRACE(line_next);
    terminal->present(key_wait);
    drain(master_, "key");
    type("\x1b" "4");
    ASSERT_EQ(terminal->wait(false), TerminalPort::Wake::KeyWaiting);
    EXPECT_EQ(terminal->take_key().code, kKeyEsc);
    if (!line_next) {
      terminal->present(cleared_with(key_wait, "Press another key", false));
      auto next = std::async(std::launch::async, [&terminal] { return terminal->wait(false); });
      const bool at_once = next.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
      if (!at_once) type("x");
      EXPECT_TRUE(at_once);
      ASSERT_EQ(next.get(), TerminalPort::Wake::KeyWaiting);
      EXPECT_EQ(terminal->take_key().code, '4');
      continue;
    }
    terminal->present(cleared_with(key_wait, "? ", true));
    std::thread typist([this] {
      drain(master_, "? ");
      type("7\n");
    });
    ASSERT_EQ(terminal->wait(false), TerminalPort::Wake::KeyWaiting);
    EXPECT_EQ(terminal->take_key().code, '7');
    typist.join();
  }
}

TEST_F(PlainPtyTest, KeyWaitsTakeOneKeyUnseenAndLineInputsUseTheTerminalsLineEditing) {
  // A terminal that does not turn LF into CR LF gets both; one whose interrupt key is another
  // gets Ctrl+C for the run.
  termios no_crlf = found_;
  no_crlf.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  no_crlf.c_cc[VINTR] = 0x07;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &no_crlf), 0);
  {
    auto terminal = PlainTerminal::open(slave_, slave_, signals_);
    const Screen key_wait = cleared_with(Screen{}, "Press a key", false);
    terminal->present(key_wait);
    EXPECT_EQ(drain(master_, "key\r\n"), "\r\nPress a key\r\n");
    EXPECT_EQ(modes().c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(modes().c_cc[VINTR], 0x03);
    // An escape sequence is one key; what follows it is left for the line input.
    type("\x1b[Ax");
    ASSERT_EQ(terminal->wait(false), TerminalPort::Wake::KeyWaiting);
    EXPECT_EQ(terminal->take_key(), (Key{0, 72}));

    terminal->present(cleared_with(key_wait, "? ", true));
    std::string line;
    std::thread reader([&] {
      for (;;) {
        if (terminal->wait(true) != TerminalPort::Wake::KeyWaiting) return;
        const Key key = terminal->take_key();
        if (key.code == kKeyEnter) return;
        line.push_back(static_cast<char>(key.code));
      }
    });
    // The prompt comes once the line editing is on; the terminal itself echoes and erases.
    EXPECT_EQ(drain(master_, "? "), "\r\n? ");
    EXPECT_EQ(modes().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    type(
        "ab\x7f"
        "c\r");
    reader.join();
    EXPECT_EQ(line, "xac");
    EXPECT_NE(drain(master_, "c").find("ab\b \bc"), std::string::npos);
  }
  termios after = modes();
  EXPECT_EQ(after.c_lflag, no_crlf.c_lflag);
  EXPECT_EQ(after.c_oflag, no_crlf.c_oflag);
  EXPECT_EQ(std::memcmp(after.c_cc, no_crlf.c_cc, sizeof after.c_cc), 0);
}

}  // namespace
}  // namespace cvrisk
