#pragma once

namespace cvrisk {

// How the screen reaches the user: drawn in place on a full-screen terminal, or written as
// plain lines (screen readers, terminals that cannot place the cursor, scripts).
enum class DisplayMode { FullScreen, Plain };

// What the choice looks at; the texts are the environment's values, null when unset.
struct DisplayRequest {
  bool plain_option = false;  // --plain
  const char* accessible = nullptr;
  const char* term = nullptr;
  // False when the terminal type's entry has no cursor addressing (cup).
  bool entry_places_cursor = true;
};

// Plain for --plain; for ACCESSIBLE set to anything but empty, "0" or "false"; and for a
// terminal type that cannot place the cursor: TERM unset, empty, "dumb" or "unknown", or an
// entry without cursor addressing. Full screen otherwise.
DisplayMode choose_display_mode(const DisplayRequest& request);

}  // namespace cvrisk
