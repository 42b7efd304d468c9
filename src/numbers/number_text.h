#pragma once

#include <string>

namespace cvrisk {

// The printed form of a number: sign position (blank or "-"), the digits, one trailing blank.
// Whole numbers below 1e16 show all their digits; others 16 significant digits, with an
// exponent form below 0.1 and from 1e16 on. Precondition: `value` is finite.
std::string number_text(float value);

}  // namespace cvrisk
