// libFuzzer target: reading a number from any typed line never fails and stays in the line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "numbers/number_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A typed line holds at most 255 characters from 32 to 126.
  std::string line;
  for (std::size_t i = 0; i < size && line.size() < 255; ++i) {
    line += static_cast<char>(32 + data[i] % 95);
  }
  for (std::size_t start = 0; start <= line.size(); start += 1 + line.size() / 4) {
    std::size_t position = start;
    const cvrisk::Extended value = cvrisk::parse_number_field(line, position);
    if (!std::isfinite(value) || position < start || position > line.size()) std::abort();
  }
  return 0;
}
