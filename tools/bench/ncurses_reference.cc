// The same dialogue as cvrisk, shown through ncurses the plain way: clear() for a cleared screen,
// the text of every row put with mvaddstr, refresh() at every wait. The benchmark compares the
// bytes it sends with cvrisk's own renderer. Only this tool links curses.

#include <deque>
#include <optional>
#include <string>

#include "console/terminal_port.h"
#include "console/text_console.h"
#include "dialogue/dialogue_driver.h"
#include "dialogue_stages.h"
#include "printer/printer_channel.h"

// Last, and without its function-like macros, which clash with ordinary names.
#define NCURSES_NOMACROS
#include <curses.h>

namespace {

class CursesTerminal : public cvrisk::TerminalPort {
 public:
  CursesTerminal() {
    initscr();
    raw();
    noecho();
    nonl();
    curs_set(0);
  }
  ~CursesTerminal() override {
    curs_set(1);
    endwin();
  }

  void present(const cvrisk::Screen& screen) override {
    // A screen where earlier text went away away from the typing is a cleared one.
    const bool cleared = !last_ || removes_text(*last_, screen);
    // The cursor is hidden while a screen is drawn, as the dialogue hides it after each answer.
    if (cleared) {
      curs_set(0);
      clear();
    }
    for (int row = 1; row <= cvrisk::kScreenRows; ++row) {
      if (cleared) {
        std::string text = screen.row_text(row);
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) mvaddstr(row - 1, 0, text.c_str());
        continue;
      }
      for (int column = 1; column <= cvrisk::kScreenColumns; ++column) {
        const char character = screen.cell(row, column).character;
        if (character != last_->cell(row, column).character) {
          mvaddch(row - 1, column - 1, static_cast<chtype>(static_cast<unsigned char>(character)));
        }
      }
    }
    move(screen.cursor_row() - 1, screen.cursor_column() - 1);
    curs_set(screen.cursor_visible() ? 1 : 0);
    refresh();
    last_ = screen;
  }

  Wake wait(bool) override {
    if (!keys_.empty()) return Wake::KeyWaiting;
    const int code = getch();
    if (code == ERR) return Wake::Ended;
    keys_.push_back(cvrisk::Key{code == '\n' ? cvrisk::kKeyEnter : code, 0});
    return Wake::KeyWaiting;
  }

  cvrisk::Key take_key() override {
    const cvrisk::Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool break_pending() override { return false; }
  void clear_break() override {}
  void discard_type_ahead() override {
    keys_.clear();
    flushinp();
  }

 private:
  static bool removes_text(const cvrisk::Screen& before, const cvrisk::Screen& after) {
    for (int row = 1; row <= cvrisk::kScreenRows; ++row) {
      if (row == before.cursor_row()) continue;
      for (int column = 1; column <= cvrisk::kScreenColumns; ++column) {
        const char was = before.cell(row, column).character;
        if (was != ' ' && was != after.cell(row, column).character) return true;
      }
    }
    return false;
  }

  std::optional<cvrisk::Screen> last_;
  std::deque<cvrisk::Key> keys_;
};

// The benchmark's run prints nothing.
class NoPrinter : public cvrisk::PrinterPort {
 public:
  cvrisk::PrinterReply send(std::uint8_t) override { return {cvrisk::kPrinterTimeout, false}; }
};

}  // namespace

int main() {
  CursesTerminal terminal;
  NoPrinter printer_port;
  cvrisk::TextConsole console(terminal);
  cvrisk::PrinterChannel printer(printer_port, console);
  return cvrisk::DialogueDriver(console, cvrisk::make_dialogue_stages(console, printer)).run();
}
