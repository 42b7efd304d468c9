#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvrisk {

// Reads the text field that starts at `position` in a typed line (leading blanks skipped, up to
// a comma, or between double quotes) and moves `position` past it.
std::string parse_text_field(std::string_view line, std::size_t& position);

}  // namespace cvrisk
