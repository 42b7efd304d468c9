/*
 * Cuts one field out of a comma-separated line and leaves the caller's position at the next one,
 * so repeated calls walk the line.
 */
#include "numbers/text_field.h"

namespace cvrisk {

std::string parse_text_field(std::string_view line, std::size_t& position) {
  // A position beyond the end is clamped, which gives an empty field and keeps substr in range.
  std::size_t at = position < line.size() ? position : line.size();
  while (at < line.size() && line[at] == ' ') ++at;
  std::string field;
  if (at < line.size() && line[at] == '"') {
    const std::size_t start = at + 1;
    const std::size_t close = line.find('"', start);
    if (close == std::string_view::npos) {
      field = line.substr(start);
      at = line.size();
    } else {
      field = line.substr(start, close - start);
      at = close + 1;
      while (at < line.size() && line[at] == ' ') ++at;
      if (at < line.size() && line[at] == ',') ++at;
    }
  } else {
    // Blanks before the comma stay in an unquoted field.
    const std::size_t comma = line.find(',', at);
    if (comma == std::string_view::npos) {
      field = line.substr(at);
      at = line.size();
    } else {
      field = line.substr(at, comma - at);
      at = comma + 1;
    }
  }
  position = at;
  return field;
}

}  // namespace cvrisk
