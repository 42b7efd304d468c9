#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "console/terminal_port.h"

namespace cvrisk {

// How long a lone ESC byte waits for the rest of an escape sequence before it counts as Esc.
inline constexpr int kEscTimeoutMs = 50;

// Turns the bytes read from the terminal into keys. Does no I/O and reads no clock: it is fed
// bytes as they are read and told how long it has been since the last one.
//   32-126 printable; 127 and 8 Backspace (8); 13 Enter; lone ESC Esc (27);
//   ESC [ D, ESC O D, CSI 1;<mod> D the Left arrow (0, 75); any other complete CSI or SS3
//   sequence, whole UTF-8 character or other byte: one key that read_line ignores (0, PC
//   extended number or 0). ESC followed by a byte that cannot continue a sequence (anything
//   but [ and O) is Esc, then that byte decoded afresh, so ESC ESC is Esc and the second ESC
//   may begin a sequence. A sequence cut short by a byte that cannot belong to it is one
//   ignored key, then that byte. The keypad in application mode gives its characters
//   (ESC O M Enter).
class KeyDecoder {
 public:
  // Feeds one byte; the keys it completes are appended to `keys`.
  void feed(unsigned char byte, std::vector<Key>& keys);
  // `since_last_byte` has passed with no byte after the last one fed. From kEscTimeoutMs on,
  // what is held becomes keys (a lone ESC becomes Esc); before that nothing changes.
  void time_passed(std::chrono::milliseconds since_last_byte, std::vector<Key>& keys);
  // True while bytes of an unfinished sequence are held; the reader then waits at most
  // kEscTimeoutMs for the next byte before calling time_passed().
  bool pending() const;

 private:
  void start(unsigned char byte, std::vector<Key>& keys);
  void continue_csi(unsigned char byte, std::vector<Key>& keys);
  void continue_utf8(unsigned char byte, std::vector<Key>& keys);

  std::vector<unsigned char> held_;
};

}  // namespace cvrisk
