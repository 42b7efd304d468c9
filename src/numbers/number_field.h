#pragma once

#include <cstddef>
#include <string_view>

#include "numbers/single.h"

namespace cvrisk {

// Reads the field that starts at `position` in a typed line as a number and moves `position`
// past it (and past a following comma). Never fails: what is not a number gives +0.
Extended parse_number_field(std::string_view line, std::size_t& position);

}  // namespace cvrisk
