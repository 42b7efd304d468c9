/*
 * Settles the display mode from values the caller has already gathered; a single reason for plain
 * lines outweighs everything that favours the full screen.
 */
#include "terminal/display_mode.h"

#include <string_view>

namespace cvrisk {
namespace {

bool accessibility_asked(const char* accessible) {
  // Null has to be ruled out first, since building a string_view from a null pointer is undefined.
  if (accessible == nullptr) return false;
  const std::string_view value(accessible);
  return !value.empty() && value != "0" && value != "false";
}

// An editor's shell buffer, a printing terminal, a line of unknown kind.
bool type_places_cursor(const char* term) {
  if (term == nullptr) return false;
  const std::string_view name(term);
  return !name.empty() && name != "dumb" && name != "unknown";
}

}  // namespace

DisplayMode choose_display_mode(const DisplayRequest& request) {
  const bool plain = request.plain_option || accessibility_asked(request.accessible) ||
                     !type_places_cursor(request.term) || !request.entry_places_cursor;
  return plain ? DisplayMode::Plain : DisplayMode::FullScreen;
}

}  // namespace cvrisk
