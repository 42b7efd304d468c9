#pragma once

#include <cstddef>
#include <vector>

#include "console/terminal_port.h"

namespace cvrisk {

// How long a lone ESC byte waits for the rest of an escape sequence before it counts as Esc.
inline constexpr int kEscTimeoutMs = 50;

// Turns the bytes read from the terminal into keys. Does no I/O: it is fed bytes as they are
// read and told when kEscTimeoutMs passed with no further byte.
//   32-126 printable; 127 and 8 Backspace (8); 13 Enter; lone ESC Esc (27);
//   ESC [ D, ESC O D, CSI 1;<mod> D the Left arrow (0, 75); any other complete CSI or SS3
//   sequence, Alt+key (ESC + byte), whole UTF-8 character or other byte: one key that
//   read_line ignores (0, PC extended number or 0). ESC ESC is Esc, and the second ESC may
//   begin a sequence. The keypad in application mode gives its characters (ESC O M Enter).
class KeyDecoder {
 public:
  // Feeds one byte; the keys it completes are appended to `keys`.
  void feed(unsigned char byte, std::vector<Key>& keys);
  // The timeout passed: what is held becomes keys (a lone ESC becomes Esc).
  void timeout(std::vector<Key>& keys);
  // True while bytes of an unfinished sequence are held; the reader then waits at most
  // kEscTimeoutMs for the next byte before calling timeout().
  bool pending() const;

 private:
  void start(unsigned char byte, std::vector<Key>& keys);
  void continue_csi(unsigned char byte, std::vector<Key>& keys);
  // `lead_at` is the index of the lead byte in held_ (1 after an ESC).
  void continue_utf8(std::size_t lead_at, unsigned char byte, std::vector<Key>& keys);

  std::vector<unsigned char> held_;
};

}  // namespace cvrisk
