#pragma once

#include <string>

#include "console/text_console.h"
#include "numbers/run_error.h"

namespace cvrisk {

// "Error" + number text + " " + "at pgm-ctr:" + location number text.
std::string error_line(const RunError& error);

// Writes the error line on the next row in white on black and ends the run (end_run).
void stop_with_error(TextConsole& console, const RunError& error);

}  // namespace cvrisk
