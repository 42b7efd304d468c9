#include "printer/printer_setting_linux.h"

#include <gtest/gtest.h>

#include "platform/signals_posix.h"
#include "printer/command_port_linux.h"

namespace cvrisk {
namespace {

TEST(PrinterSetting, ALeadingBarNamesACommandAnythingElseAPath) {
  PosixSignals signals;
  struct Case {
    const char* setting;
    bool command;
  } cases[] = {{"|lp -d office", true},
               {"|", true},
               {"/dev/lp0", false},
               {"report.txt", false},
               {" |lp", false}};
  for (const auto& c : cases) {
    const auto port = make_printer_port(signals, c.setting);
    EXPECT_EQ(dynamic_cast<CommandPrinterPort*>(port.get()) != nullptr, c.command) << c.setting;
  }
}

}  // namespace
}  // namespace cvrisk
