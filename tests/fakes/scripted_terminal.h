#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include "console/screen.h"
#include "console/terminal_port.h"

namespace cvrisk {

// A terminal that plays back a script of key presses and break presses, for unit tests.
//
//   ScriptedTerminal terminal;
//   terminal.type("25").enter().press_break().type("x").later().type("y");
//
// The script is what the user does, in order; the console only sees it through wait():
// - wait(false) passes over break entries (each sets the break request) and stops at the next
//   key, which it leaves in place for take_key();
// - wait(true) reports a set break request, and stops at a break entry (setting the request);
// - once the script is used up, wait() returns kEnded, so a test that runs out of keys ends
//   with RunEnded instead of hanging.
// discard_type_ahead() drops the keys at the head of the script up to the next break entry or
// later() marker: keys before later() count as typed ahead, keys after it as typed afterwards.
class ScriptedTerminal : public TerminalPort {
 public:
  // One key per character, as typed.
  ScriptedTerminal& type(std::string_view text);
  ScriptedTerminal& enter() { return key(Key{kKeyEnter, 0}); }
  ScriptedTerminal& backspace() { return key(Key{kKeyBackspace, 0}); }
  ScriptedTerminal& esc() { return key(Key{kKeyEsc, 0}); }
  ScriptedTerminal& left() { return key(Key{0, kExtendedLeftArrow}); }
  // A key without a character: code 0 with this extended number.
  ScriptedTerminal& extended(int number) { return key(Key{0, number}); }
  ScriptedTerminal& key(Key key);
  // The user presses the break key at this point of the script.
  ScriptedTerminal& press_break();
  // The keys after this point were typed after any discard of the type-ahead before it.
  ScriptedTerminal& later();

  // Sets the break request now, as if pressed while the program is busy.
  void request_break() { break_requested_ = true; }

  void present(const Screen& screen) override;
  Wake wait(bool wake_on_break) override;
  Key take_key() override;
  bool break_pending() override { return break_requested_; }
  void clear_break() override { break_requested_ = false; }
  void discard_type_ahead() override;

  // The screen as last presented (a blank screen before the first present()).
  const Screen& presented() const { return presented_; }
  int present_count() const { return present_count_; }
  int discard_count() const { return discard_count_; }
  int keys_taken() const { return keys_taken_; }
  // Key entries not yet taken or discarded.
  std::size_t keys_left() const;

 private:
  enum class Kind { Key, Break, Later };
  struct Entry {
    Kind kind;
    Key key;
  };

  std::deque<Entry> script_;
  bool break_requested_ = false;
  Screen presented_;
  int present_count_ = 0;
  int discard_count_ = 0;
  int keys_taken_ = 0;
};

}  // namespace cvrisk
