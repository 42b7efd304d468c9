/*
 * Checks the choice of display mode against a table of requests, each giving at most one reason
 * for plain lines, so that a failing row points at the rule that broke.
 */
#include "terminal/display_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvrisk {
namespace {

TEST(DisplayMode, PlainOnRequestForScreenReadersAndWhereTheCursorCannotBePlaced) {
  struct Case {
    DisplayRequest request;
    DisplayMode mode;
  };
  // Fields left out keep their defaults: a row without .entry_places_cursor has an entry that can
  // place the cursor, while .term is named in every row because its null default alone gives
  // Plain.
  const std::vector<Case> cases = {
      {{.term = "xterm"}, DisplayMode::FullScreen},
      {{.plain_option = true, .term = "xterm"}, DisplayMode::Plain},
      {{.accessible = "1", .term = "xterm"}, DisplayMode::Plain},
      {{.accessible = "yes", .term = "xterm"}, DisplayMode::Plain},
      {{.accessible = "FALSE", .term = "xterm"}, DisplayMode::Plain},  // only "false" itself
      {{.accessible = "", .term = "xterm"}, DisplayMode::FullScreen},
      {{.accessible = "0", .term = "xterm"}, DisplayMode::FullScreen},
      {{.accessible = "false", .term = "xterm"}, DisplayMode::FullScreen},
      {{.term = nullptr}, DisplayMode::Plain},
      {{.term = ""}, DisplayMode::Plain},
      {{.term = "dumb"}, DisplayMode::Plain},
      {{.term = "unknown"}, DisplayMode::Plain},
      {{.term = "vt52", .entry_places_cursor = false}, DisplayMode::Plain},
  };
  for (const Case& c : cases) {
    const DisplayRequest& r = c.request;
    // Names the failing row's inputs; null texts are replaced by a word because appending a null
    // pointer to a string is undefined.
    SCOPED_TRACE(std::string("plain ") + (r.plain_option ? "yes" : "no") + ", ACCESSIBLE " +
                 (r.accessible != nullptr ? r.accessible : "unset") + ", TERM " +
                 (r.term != nullptr ? r.term : "unset") + ", cup " +
                 (r.entry_places_cursor ? "yes" : "no"));
    EXPECT_EQ(choose_display_mode(r), c.mode);
  }
}

}  // namespace
}  // namespace cvrisk
