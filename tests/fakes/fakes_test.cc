/*
 * Pins how the scripted terminal lets breaks and later markers bound its queued keys, and what the
 * recording printer records and replies around a byte that is set to fail.
 */
#include <gtest/gtest.h>

#include "fakes/recording_printer.h"
#include "fakes/scripted_terminal.h"

namespace cvrisk {
namespace {

using Wake = TerminalPort::Wake;

TEST(ScriptedTerminal, WaitWithoutBreakPassesOverBreakEntries) {
  ScriptedTerminal terminal;
  terminal.press_break().type("a");
  EXPECT_EQ(terminal.wait(false), Wake::KeyWaiting);
  // The break was passed over, not used up.
  EXPECT_TRUE(terminal.break_pending());
  EXPECT_EQ(terminal.take_key(), (Key{'a', 0}));
  EXPECT_EQ(terminal.wait(false), Wake::Ended);
}

TEST(ScriptedTerminal, WaitWithBreakStopsAtTheBreak) {
  ScriptedTerminal terminal;
  terminal.type("a").press_break().type("b");
  EXPECT_EQ(terminal.wait(true), Wake::KeyWaiting);
  terminal.take_key();
  EXPECT_EQ(terminal.wait(true), Wake::BreakRequested);
  EXPECT_EQ(terminal.wait(true), Wake::BreakRequested);  // until cleared
  terminal.clear_break();
  EXPECT_EQ(terminal.wait(true), Wake::KeyWaiting);
}

TEST(ScriptedTerminal, DiscardStopsAtLaterMarkerOrBreak) {
  ScriptedTerminal terminal;
  terminal.type("ab").later().type("c").press_break().type("d");
  // Four keys are queued: the first discard drops a and b and stops at the marker, the second
  // drops c and stops at the break, which leaves d.
  terminal.discard_type_ahead();
  EXPECT_EQ(terminal.keys_left(), 2u);
  terminal.discard_type_ahead();
  EXPECT_EQ(terminal.keys_left(), 1u);
  EXPECT_EQ(terminal.wait(true), Wake::BreakRequested);
  EXPECT_EQ(terminal.discard_count(), 2);
}

TEST(RecordingPrinter, FailsAtTheChosenByte) {
  struct Case {
    bool keep_failing;
    std::string recorded;
  };
  for (const Case& c : {Case{false, "abd"}, Case{true, "ab"}}) {
    RecordingPrinter printer;
    // Index 2 is the c, which is refused and not recorded; the d gets through unless the printer
    // keeps failing.
    printer.fail_at(2, kPrinterOutOfPaper, c.keep_failing);
    std::string statuses;
    for (char byte : std::string("abcd")) {
      statuses += printer.send(static_cast<std::uint8_t>(byte)).status == 0 ? '0' : 'F';
    }
    EXPECT_EQ(printer.text(), c.recorded);
    EXPECT_EQ(statuses, c.keep_failing ? "00FF" : "00F0");
    EXPECT_EQ(printer.send_count(), 4u);
  }
}

}  // namespace
}  // namespace cvrisk
