#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "fakes/temp_dir.h"

namespace cvrisk::e2e {

// Under TCG a screen takes tens of milliseconds, and more while the suite runs in parallel.
inline constexpr milliseconds kVmScreenTimeout{10000};
// About 5 seconds on an idle machine.
inline constexpr milliseconds kVmBootTimeout{90000};

// Light grey on black as the VGA text console stores it.
inline constexpr std::uint8_t kLightGreyOnBlack = 0x07;

// The program on tty1, the VGA text console of Debian's kernel in QEMU under TCG (no module is
// loaded, so the console stays 80x25), with TERM=linux: a guest agent starts it as the leader
// of a session whose controlling terminal is tty1. Keys go in as presses on the VM's PS/2
// keyboard (QMP send-key); what the console shows comes back from /dev/vcsa1 over the VM's
// first serial port each time it changes, and the program's exit status after its last
// screen. Each VM has a folder of its own for its initramfs, pipes and logs. Rows and columns
// count from 1.
class ConsoleVm {
 public:
  explicit ConsoleVm(std::string binary = CVRISK_BINARY);
  ~ConsoleVm();
  ConsoleVm(const ConsoleVm&) = delete;
  ConsoleVm& operator=(const ConsoleVm&) = delete;

  // Builds the initramfs, starts QEMU and waits until the guest agent runs.
  ::testing::AssertionResult boot(milliseconds timeout = kVmBootTimeout);

  // One press and release of these keys held together, in QEMU's names ("ret", "shift", "a").
  ::testing::AssertionResult press(const std::vector<std::string>& keys);
  // Each character as one key press on a US keyboard, shift held for capitals: "\r" is Enter,
  // "\x1b" Esc, "\x7f" Backspace, "\x1c" Ctrl+\ (the break key).
  ::testing::AssertionResult type(std::string_view text);

  // Reads the guest's screens until `ready` holds or the time is up; the failure message names
  // `what` and shows the screen read last.
  ::testing::AssertionResult wait_for(const std::function<bool(const ConsoleVm&)>& ready,
                                      std::string_view what,
                                      milliseconds timeout = kVmScreenTimeout);
  // Waits until the whole screen equals `rows`, with the cursor at `cursor` when given.
  ::testing::AssertionResult wait_for_screen(const std::vector<std::string>& rows,
                                             std::optional<InputPlace> cursor = std::nullopt,
                                             milliseconds timeout = kVmScreenTimeout);
  ::testing::AssertionResult wait_for_text(int row, int column, std::string_view text,
                                           milliseconds timeout = kVmScreenTimeout);
  ::testing::AssertionResult wait_for_cursor(int row, int column,
                                             milliseconds timeout = kVmScreenTimeout);
  // The program's end as the guest saw it; kRunning when it did not end in time.
  ProcessEnd wait_exit(milliseconds timeout = kVmScreenTimeout);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::string row_text(int row) const;
  std::vector<std::string> screen_rows() const;
  bool text_at(int row, int column, std::string_view text) const;
  std::uint8_t attribute(int row, int column) const;
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  // The screen read last, the cursor, and where the attribute is not light grey on black.
  std::string dump() const;

 private:
  ::testing::AssertionResult start_qemu();
  ::testing::AssertionResult qmp(const std::string& command);
  // Reads what came from QEMU until the deadline; false when nothing came in time.
  bool pump(std::chrono::steady_clock::time_point deadline);
  void read_link();
  void read_qmp();
  void take_frames();
  void take_screen(std::string_view vcsa);
  void reap_qemu(int options);
  // Why nothing more can come, or empty while the guest runs.
  std::string stopped_reason() const;
  // QEMU's and the guest kernel's logs, for a failure that they may explain.
  std::string logs() const;

  std::string binary_;
  TempDir folder_;
  pid_t qemu_ = -1;
  int qemu_pidfd_ = -1;
  std::optional<int> qemu_status_;
  int link_ = -1;     // the guest's ttyS0, from the agent
  int qmp_in_ = -1;   // commands to QEMU
  int qmp_out_ = -1;  // its replies and events
  std::string link_bytes_;
  std::string qmp_bytes_;
  std::deque<std::string> qmp_lines_;
  bool agent_started_ = false;
  std::string agent_failure_;
  ProcessEnd end_;

  int rows_ = 0;
  int columns_ = 0;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  std::string characters_;
  std::string attributes_;
};

}  // namespace cvrisk::e2e
