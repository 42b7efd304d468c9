#include "printer/printer_setting_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "e2e/cups_server.h"
#include "fakes/temp_dir.h"
#include "platform/signals_posix.h"
#include "printer/command_port_linux.h"
#include "printer/device_port_linux.h"

namespace cvrisk {
namespace {

using Kind = PrinterChoice::Kind;

TEST(PrinterSetting, ALeadingBarNamesACommandAnythingElseAPath) {
  struct Case {
    const char* setting;
    std::optional<PrinterChoice> choice;
  } cases[] = {
      {"|lp -d office", PrinterChoice{Kind::Command, "lp -d office"}},
      {" \t|lp", PrinterChoice{Kind::Command, "lp"}},  // blanks before the bar are skipped
      {"|", PrinterChoice{Kind::Command, ""}},
      {"/dev/lp0", PrinterChoice{Kind::Path, "/dev/lp0"}},
      {"report.txt", PrinterChoice{Kind::Path, "report.txt"}},
      {" report.txt", PrinterChoice{Kind::Path, " report.txt"}},  // a path is taken as it stands
      {"a|b", PrinterChoice{Kind::Path, "a|b"}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(named_printer(c.setting), c.choice) << c.setting;
}

// Sets environment variables for the test's lifetime; an empty value unsets one.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Unset or empty: the device when it exists, else lp when it is found on PATH, else the device
// all the same, which then fails as a missing printer.
TEST(PrinterSetting, UnsetTakesTheDeviceThenTheSpoolerThenTheDeviceThatIsMissing) {
  TempDir dir;
  // In a folder of its own, which goes when the device does: a missing one is not created.
  const std::string devices = dir.file("dev");
  const std::string device = devices + "/lp0";
  const std::string with_lp = dir.file("with-lp");
  const std::string without_lp = dir.file("without-lp");
  mkdir(with_lp.c_str(), 0755);
  mkdir(without_lp.c_str(), 0755);
  std::ofstream(with_lp + "/lp") << "#!/bin/sh\n";
  chmod((with_lp + "/lp").c_str(), 0755);
  std::ofstream(without_lp + "/lp") << "not a program\n";  // not executable
  PosixSignals signals;
  struct Case {
    const char* setting;
    bool device_exists;
    const std::string& path;
    bool command;
  } cases[] = {
      {nullptr, true, with_lp, false},  {"", false, with_lp, true},
      {nullptr, false, with_lp, true},  {nullptr, false, without_lp, false},
      {"|cat", true, without_lp, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "unset") << ", device "
                                    << c.device_exists << ", PATH " << c.path);
    if (c.device_exists) {
      mkdir(devices.c_str(), 0755);
      std::ofstream(device) << "";
    } else {
      std::remove(device.c_str());
      rmdir(devices.c_str());
    }
    const ScopedEnvironment path({{"PATH", c.path}});
    const std::optional<PrinterChoice> named = named_printer(c.setting ? c.setting : "");
    const PrinterChoice choice = named ? *named : default_printer(device);
    EXPECT_EQ(choice.kind == PrinterChoice::Kind::Command, c.command);
  }
  // The missing device is what the user is told of.
  std::remove(device.c_str());
  rmdir(devices.c_str());
  const ScopedEnvironment path({{"PATH", without_lp}});
  const auto port = make_printer_port(signals, nullptr, {}, device);
  EXPECT_EQ(port->send('A').status, kPrinterTimeout);
  EXPECT_EQ(port->finish(),
            "cvrisk: printer " + device +
                ": No such file or directory\n"
                "cvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)\n");
}

// The default through a CUPS scheduler of the test's own, with no device at the path tried
// first, as on most machines.
class DefaultDestination : public ::testing::Test {
 protected:
  // Prints `copies` copies through the port for an unset CVRISK_PRINTER; the first failure, or 0.
  std::uint8_t print_unset(int copies) {
    const ScopedEnvironment client(cups_.client_environment());
    PosixSignals signals;
    const auto port = make_printer_port(signals, nullptr, {}, dir_.file("dev/lp0"));
    for (int copy = 0; copy < copies; ++copy) {
      for (char c : kCopy) {
        if (const std::uint8_t status = port->send(static_cast<std::uint8_t>(c)).status) {
          told_ = port->finish();
          return status;
        }
      }
      if (const std::uint8_t status = port->end_copy().status) {
        told_ = port->finish();
        return status;
      }
    }
    told_ = port->finish();
    return 0;
  }

  const std::string kCopy = "      A NAME\r\n\r\n      A LINE\r\n";
  e2e::CupsServer cups_;
  TempDir dir_;
  std::string told_;
};

TEST_F(DefaultDestination, EachCopyIsAJobWithTheReportsTitle) {
  ASSERT_TRUE(cups_.running());
  ASSERT_TRUE(cups_.add_queue("office"));
  ASSERT_TRUE(cups_.set_default("office"));
  EXPECT_EQ(print_unset(2), 0);
  EXPECT_EQ(told_,
            "cvrisk: 2 copies sent to the default printer (request ids office-1, office-2)\n");
  std::vector<std::string> jobs;
  ASSERT_TRUE(cups_.wait_for_jobs("office", 2, jobs));
  EXPECT_EQ(jobs, (std::vector<std::string>{kCopy, kCopy}));
  EXPECT_EQ(cups_.job_titles("office"),
            (std::vector<std::string>{"Cardiovascular risk report", "Cardiovascular risk report"}));
  // Half an inch from the paper's left and top edges, as the scheduler hands it on.
  for (const std::string& options : cups_.job_options("office")) {
    EXPECT_NE(options.find("page-left=36"), std::string::npos) << options;
    EXPECT_NE(options.find("page-top=36"), std::string::npos) << options;
  }
  EXPECT_EQ(cups_.job_options("office").size(), 2u);
}

TEST_F(DefaultDestination, WithoutOneTheCopyFailsAndTheUserIsToldWhereToLook) {
  ASSERT_TRUE(cups_.running());
  ASSERT_TRUE(cups_.add_queue("office"));
  EXPECT_EQ(print_unset(1), kPrinterTimeout);
  EXPECT_EQ(told_,
            "cvrisk: printer command: lp: Error - No default destination.\n"
            "cvrisk: lpstat -p -d lists the printers\n"
            "cvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)\n");
}

}  // namespace
}  // namespace cvrisk
