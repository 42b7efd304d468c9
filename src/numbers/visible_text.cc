#include "numbers/visible_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvrisk {
namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is not one, or stands
// for a C1 control (U+0080 to U+009F), which some terminals obey.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t smallest = 0;
  // Leads 0xc0 and 0xc1 could only begin overlong forms, and those from 0xf5 up only codes above
  // 0x10ffff, so both fall through to 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
    smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
    smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[at + i]);
    if ((byte & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    code = (code << 6) | (byte & 0x3fu);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  // Overlong forms fall below `smallest`: e0 80 af decodes to 0x2f, under 0x800.
  if (code < smallest || code > 0x10ffff || surrogate || code <= 0x9f) return 0;
  return length;
}

// The byte at which `line` passes `width` columns, or its size when it does not.
std::size_t end_of_columns(std::string_view line, std::size_t width) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if ((static_cast<std::uint8_t>(line[at]) & 0xc0) == 0x80) continue;  // within a character
    if (columns == width) return at;
    ++columns;
  }
  return line.size();
}

}  // namespace

std::string visible_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte == '\\') {
      shown += "\\\\";
      ++at;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = byte >= 0x80 ? character_length(text, at) : 0) {
      shown.append(text.substr(at, length));
      at += length;
    } else {
      // Advances by one byte only, so the bytes after a bad lead are judged afresh and a valid
      // character among them still shows.
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
      ++at;
    }
  }
  return shown;
}

std::string fitted_lines(std::string_view text, std::size_t width) {
  // Too narrow a width for the continuation would leave no room for the message.
  const std::string_view continuation =
      width > 2 * kMessageContinuation.size() ? kMessageContinuation : std::string_view();
  std::string fitted;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    for (std::size_t limit; (limit = end_of_columns(line, width)) < line.size();) {
      // A blank within the prefix would leave a piece with nothing of the message, and one
      // before a word too long for any line (a long path) would leave a short line for nothing.
      const std::size_t blank = line.rfind(' ', limit);
      bool at_blank = blank != std::string::npos && blank > continuation.size();
      if (at_blank) {
        const std::string_view rest = std::string_view(line).substr(blank + 1);
        const std::string_view word = rest.substr(0, rest.find(' '));
        at_blank = end_of_columns(word, width - continuation.size()) == word.size();
      }
      const std::size_t cut = at_blank ? line.find_last_not_of(' ', blank) + 1 : limit;
      const std::size_t next = at_blank ? line.find_first_not_of(' ', blank) : limit;
      fitted.append(line, 0, cut).append("\n");
      line =
          next == std::string::npos ? std::string() : std::string(continuation) + line.substr(next);
    }
    if (!line.empty() || end == 0) fitted.append(line).append("\n");
  }
  return fitted;
}

}  // namespace cvrisk
