#include "dialogue/error_stop.h"

#include <array>

#include "numbers/number_text.h"

namespace cvrisk {

namespace {

// The items of the error line, written one after another with nothing between them.
std::array<std::string, 5> error_items(const RunError& error) {
  return {"Error", number_text(static_cast<float>(error.number())), " ",
          "at pgm-ctr:", number_text(static_cast<float>(static_cast<int>(error.location())))};
}

}  // namespace

std::string error_line(const RunError& error) {
  std::string line;
  for (const std::string& item : error_items(error)) line += item;
  return line;
}

void stop_with_error(TextConsole& console, const RunError& error) {
  console.set_colours(kNormalColours);
  console.end_line();
  // A break request still pending must not swallow the error line: write_item is no check
  // point.
  for (const std::string& item : error_items(error)) console.write_item(item);
  console.end_run();
}

}  // namespace cvrisk
