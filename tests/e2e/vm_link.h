#pragma once

// What the console test's guest agent sends the test over the VM's first serial port (ttyS0):
// frames of a kind byte, the payload's length (4 bytes, little-endian) and the payload.

#include <cstddef>
#include <string_view>

namespace cvrisk::e2e::vm_link {

// The agent runs; whatever came before it on the line (firmware output) is no frame.
inline constexpr char kHello = 'H';
inline constexpr std::string_view kHelloText = "cvrisk console agent";
// What /dev/vcsa1 holds: rows, columns, cursor column, cursor row (from 0), then a character
// and an attribute byte for each cell.
inline constexpr char kScreen = 'S';
// The program ended: its wait status, 4 bytes little-endian. The last screen came before it.
inline constexpr char kExit = 'X';
// The agent could not go on: what failed, as text.
inline constexpr char kFailure = 'F';

inline constexpr std::size_t kHeaderSize = 5;

}  // namespace cvrisk::e2e::vm_link
