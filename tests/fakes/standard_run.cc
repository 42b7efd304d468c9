/*
 * Plays the scripted keys through the real dialogue in memory, with no tty or printer device, and
 * collects each screen as it is presented.
 */
#include "fakes/standard_run.h"

#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue_stages.h"
#include "fakes/recording_printer.h"
#include "fakes/scripted_terminal.h"
#include "printer/printer_channel.h"

namespace cvrisk {
namespace {

class ScreenRecorder : public ScriptedTerminal {
 public:
  void present(const Screen& screen) override {
    ScriptedTerminal::present(screen);
    // A copy of each screen, since the base class keeps just the last one presented.
    screens.push_back(screen);
  }
  std::vector<Screen> screens;
};

}  // namespace

std::vector<Screen> standard_run_screens() {
  ScreenRecorder terminal;
  // All keys are queued before the run, because wait() answers kEnded once the script is empty.
  terminal.type(kStandardRunKeys);
  RecordingPrinter printer_port;
  TextConsole console(terminal);
  PrinterChannel printer(printer_port, console);
  DialogueDriver(console, make_dialogue_stages(console, printer)).run();
  return terminal.screens;
}

}  // namespace cvrisk
