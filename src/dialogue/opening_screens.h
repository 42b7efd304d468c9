#pragma once

#include "console/text_console.h"

namespace cvrisk {

// The title screen and the introduction screen, each ended by one key.
void show_opening_screens(TextConsole& console);

}  // namespace cvrisk
