/*
 * Turns the printer setting into a port that sends bytes either to a print command or to a path. A
 * setting that names a printer is resolved at once, while an empty or null one yields a wrapper
 * that chooses at its first send or end_copy and forwards to that choice from then on. The choice
 * depends on whether the device exists and on a search of PATH. Once the run is over,
 * finish_printer_port collects the port's closing text and writes it out.
 */
#include "printer/printer_setting_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "numbers/visible_text.h"
#include "printer/command_port_linux.h"
#include "printer/device_port_linux.h"

namespace cvrisk {
namespace {

// As the shell finds a command: an executable file in one of PATH's folders (an empty entry
// is the current folder).
bool found_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = folders.find(':');
    // At the last entry colon is npos, so substr takes all that remains. "/a::/b" gives "/a", "."
    // and "/b" in turn.
    const std::string_view folder = folders.substr(0, colon);
    const std::string file =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
    struct stat status {};
    // The regular-file test matters because access with X_OK also succeeds on a folder that may be
    // searched.
    if (stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(file.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

std::unique_ptr<PrinterPort> port_for(PosixSignals& signals, const PrinterChoice& choice,
                                      bool named, WaitHook on_signal) {
  if (choice.kind == PrinterChoice::Kind::Command) {
    PrintDestination destination;
    // Only an unnamed printer gets the default's display name; a named command keeps the empty
    // PrintDestination.
    if (!named) destination = {kDefaultDestinationShown, true};
    return std::make_unique<CommandPrinterPort>(signals, choice.text, std::move(on_signal),
                                                CommandPrinterPort::kTimeout,
                                                std::move(destination));
  }
  return std::make_unique<PosixPrinterPort>(signals, choice.text, std::move(on_signal));
}

// The default printer, made when the first byte is printed.
class DefaultPrinterPort : public PrinterPort {
 public:
  DefaultPrinterPort(PosixSignals& signals, WaitHook on_signal, std::string device)
      : signals_(signals), on_signal_(std::move(on_signal)), device_(std::move(device)) {}

  PrinterReply send(std::uint8_t byte) override { return port().send(byte); }
  PrinterReply end_copy() override { return port().end_copy(); }
  // Asks port_ directly, since port() would search for a printer even after a run that printed
  // nothing.
  std::string finish() override { return port_ ? port_->finish() : std::string(); }

 private:
  PrinterPort& port() {
    // Chosen once and kept, so a device that appears later in the run changes nothing.
    if (!port_) port_ = port_for(signals_, default_printer(device_), false, on_signal_);
    return *port_;
  }

  PosixSignals& signals_;
  WaitHook on_signal_;
  std::string device_;
  std::unique_ptr<PrinterPort> port_;
};

}  // namespace

PrinterChoice default_printer(const std::string& default_device) {
  // F_OK tests existence alone: a device that exists but cannot be written is still chosen over
  // lp.
  if (access(default_device.c_str(), F_OK) != 0 && found_on_path("lp")) {
    return {PrinterChoice::Kind::Command, kDefaultPrintCommand};
  }
  return {PrinterChoice::Kind::Path, default_device};
}

std::optional<PrinterChoice> named_printer(std::string_view setting) {
  if (setting.empty()) return std::nullopt;
  const std::size_t first = setting.find_first_not_of(" \t");
  // For " \t|lp" first is 2 and the command is "lp"; a setting of blanks alone gives npos and
  // stays a path.
  if (first != std::string_view::npos && setting[first] == '|') {
    return PrinterChoice{PrinterChoice::Kind::Command, std::string(setting.substr(first + 1))};
  }
  return PrinterChoice{PrinterChoice::Kind::Path, std::string(setting)};
}

std::unique_ptr<PrinterPort> make_printer_port(PosixSignals& signals, const char* setting,
                                               WaitHook on_signal,
                                               const std::string& default_device) {
  // The machine is looked at only when the setting names nothing.
  const std::optional<PrinterChoice> named = named_printer(setting != nullptr ? setting : "");
  if (!named) {
    return std::make_unique<DefaultPrinterPort>(signals, std::move(on_signal), default_device);
  }
  return port_for(signals, *named, true, std::move(on_signal));
}

void finish_printer_port(PrinterPort& port, std::FILE* out) {
  const std::string text = port.finish();
  if (text.empty()) return;
  // On the terminal the cursor stays where the run left it, often after the error line.
  if (isatty(fileno(out))) std::fputc('\n', out);
  std::fputs(fitted_lines(text).c_str(), out);
  std::fflush(out);
}

}  // namespace cvrisk
