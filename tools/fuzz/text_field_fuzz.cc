// libFuzzer target: a text field is a piece of the typed line, and reading moves forward.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "numbers/text_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line;
  for (std::size_t i = 0; i < size && line.size() < 255; ++i) {
    line += static_cast<char>(32 + data[i] % 95);
  }
  std::size_t position = 0;
  for (int field = 0; field < 300; ++field) {
    const std::size_t start = position;
    const std::string text = cvrisk::parse_text_field(line, position);
    if (position > line.size() || position < start) std::abort();
    if (!text.empty() && line.find(text, start) == std::string::npos) std::abort();
    if (position == start) break;
  }
  return 0;
}
