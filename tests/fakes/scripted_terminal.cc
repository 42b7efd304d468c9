/*
 * Keeps the script as a queue: the chained builder calls append at the back, while wait(),
 * take_key() and discard_type_ahead() use it up from the front. wait() drops break and later
 * entries until a key is at the head, and take_key() throws unless one is there.
 */
#include "fakes/scripted_terminal.h"

#include <algorithm>
#include <stdexcept>

namespace cvrisk {

ScriptedTerminal& ScriptedTerminal::type(std::string_view text) {
  for (char c : text) {
    key(Key{static_cast<unsigned char>(c), 0});
  }
  return *this;
}

ScriptedTerminal& ScriptedTerminal::key(Key key) {
  script_.push_back(Entry{Kind::Key, key});
  return *this;
}

ScriptedTerminal& ScriptedTerminal::press_break() {
  script_.push_back(Entry{Kind::Break, Key{}});
  return *this;
}

ScriptedTerminal& ScriptedTerminal::later() {
  script_.push_back(Entry{Kind::Later, Key{}});
  return *this;
}

void ScriptedTerminal::present(const Screen& screen) {
  presented_ = screen;
  ++present_count_;
}

TerminalPort::Wake ScriptedTerminal::wait(bool wake_on_break) {
  // A request that is already set is reported before the script is looked at, so it uses up no
  // entry.
  if (wake_on_break && break_requested_) return Wake::BreakRequested;
  while (!script_.empty()) {
    Entry& next = script_.front();
    if (next.kind == Kind::Key) return Wake::KeyWaiting;
    // Read before pop_front(), which destroys the entry that `next` refers to.
    bool is_break = next.kind == Kind::Break;
    script_.pop_front();
    if (is_break) {
      break_requested_ = true;
      if (wake_on_break) return Wake::BreakRequested;
    }
  }
  return Wake::Ended;
}

Key ScriptedTerminal::take_key() {
  if (script_.empty() || script_.front().kind != Kind::Key) {
    throw std::logic_error("take_key() with no key waiting");
  }
  Key key = script_.front().key;
  script_.pop_front();
  ++keys_taken_;
  return key;
}

void ScriptedTerminal::discard_type_ahead() {
  ++discard_count_;
  while (!script_.empty() && script_.front().kind == Kind::Key) {
    script_.pop_front();
  }
  // Uses up the marker that stopped this discard, so the next one can reach the keys behind it; a
  // break entry stays for wait().
  if (!script_.empty() && script_.front().kind == Kind::Later) {
    script_.pop_front();
  }
}

std::size_t ScriptedTerminal::keys_left() const {
  return static_cast<std::size_t>(std::count_if(
      script_.begin(), script_.end(), [](const Entry& e) { return e.kind == Kind::Key; }));
}

}  // namespace cvrisk
