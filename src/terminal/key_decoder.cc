#include "terminal/key_decoder.h"

#include <cstddef>

namespace cvrisk {
namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kDelete = 127;
// Long enough for any real key sequence; a longer one still ends as one ignored key.
constexpr std::size_t kMaxHeld = 32;

// PC extended key numbers.
constexpr int kUp = 72;
constexpr int kDown = 80;
constexpr int kRight = 77;
constexpr int kLeft = kExtendedLeftArrow;
constexpr int kHome = 71;
constexpr int kEnd = 79;
constexpr int kInsert = 82;
constexpr int kDeleteKey = 83;
constexpr int kPageUp = 73;
constexpr int kPageDown = 81;
constexpr int kShiftTab = 15;
constexpr int kF1 = 59;  // F1 to F10 are 59 to 68
constexpr int kF11 = 133;
constexpr int kF12 = 134;

constexpr Key kIgnored{0, 0};

int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The keys that cursor-key sequences end with, in both the CSI and the SS3 form.
int cursor_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + (final_byte - 'P');
    default:
      return 0;
  }
}

// CSI <n> ~ as xterm and the Linux console send it.
int tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDeleteKey;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      break;
  }
  if (number >= 11 && number <= 15) return kF1 + (number - 11);
  if (number >= 17 && number <= 21) return kF1 + 5 + (number - 17);
  return 0;
}

// `params` are the bytes between "ESC [" and the final byte.
Key csi_key(const unsigned char* params, std::size_t size, unsigned char final_byte) {
  int first = -1;  // no number given
  std::size_t i = 0;
  for (; i < size && params[i] >= '0' && params[i] <= '9'; ++i) {
    first = (first < 0 ? 0 : first) * 10 + (params[i] - '0');
    if (first > 1000) return kIgnored;
  }
  // Only a modifier may follow the first number: ";" and digits.
  if (i < size && params[i] != ';') return kIgnored;
  for (std::size_t j = i + 1; j < size; ++j) {
    if (params[j] < '0' || params[j] > '9') return kIgnored;
  }
  if (final_byte == '~') return {0, tilde_key(first)};
  if (final_byte == 'Z') return {0, size == 0 ? kShiftTab : 0};
  // Cursor keys come as CSI D or, with a modifier, CSI 1 ; <modifier> D.
  if (first > 1) return kIgnored;
  return {0, cursor_key(final_byte)};
}

// SS3 sequences: cursor keys and F1-F4, and the keypad in application mode, whose keys give
// the characters that they give in normal mode.
Key ss3_key(unsigned char final_byte) {
  if (final_byte == 'M') return {kKeyEnter, 0};
  if (final_byte >= 'j' && final_byte <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    return {kKeypad[final_byte - 'j'], 0};
  }
  return {0, cursor_key(final_byte)};
}

}  // namespace

void KeyDecoder::feed(unsigned char byte, std::vector<Key>& keys) {
  if (held_.empty()) {
    start(byte, keys);
    return;
  }
  if (held_[0] != kEsc) {
    continue_utf8(byte, keys);
    return;
  }
  if (held_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      held_.push_back(byte);
      return;
    }
    // Nothing else continues a sequence: the ESC was the Esc key, typed just before this
    // byte (a quick typist, or keys bunched by a link), which then counts on its own.
    held_.clear();
    keys.push_back({kKeyEsc, 0});
    start(byte, keys);
    return;
  }
  if (held_[1] == '[') {
    continue_csi(byte, keys);
    return;
  }
  held_.clear();
  if (byte >= 0x20 && byte <= 0x7E) {
    keys.push_back(ss3_key(byte));
  } else {
    keys.push_back(kIgnored);  // an unfinished SS3, then a key of its own
    start(byte, keys);
  }
}

void KeyDecoder::time_passed(std::chrono::milliseconds since_last_byte, std::vector<Key>& keys) {
  if (held_.empty() || since_last_byte < std::chrono::milliseconds(kEscTimeoutMs)) return;
  keys.push_back(held_.size() == 1 && held_[0] == kEsc ? Key{kKeyEsc, 0} : kIgnored);
  held_.clear();
}

bool KeyDecoder::pending() const { return !held_.empty(); }

void KeyDecoder::start(unsigned char byte, std::vector<Key>& keys) {
  if (byte == kEsc || utf8_length(byte) != 0) {
    held_.push_back(byte);
  } else if (byte == kDelete || byte == kKeyBackspace) {
    keys.push_back({kKeyBackspace, 0});
  } else {
    keys.push_back({byte, 0});
  }
}

void KeyDecoder::continue_csi(unsigned char byte, std::vector<Key>& keys) {
  // The Linux console sends F1-F5 as ESC [ [ A to ESC [ [ E.
  if (held_.size() == 3 && held_[2] == '[') {
    held_.clear();
    if (byte >= 'A' && byte <= 'E') {
      keys.push_back({0, kF1 + (byte - 'A')});
    } else {
      keys.push_back(kIgnored);
      start(byte, keys);
    }
    return;
  }
  if (held_.size() == 2 && byte == '[') {
    held_.push_back(byte);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // parameter and intermediate bytes
    if (held_.size() < kMaxHeld) held_.push_back(byte);
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    const bool overlong = held_.size() >= kMaxHeld;
    const Key key = overlong ? kIgnored : csi_key(held_.data() + 2, held_.size() - 2, byte);
    held_.clear();
    keys.push_back(key);
    return;
  }
  // A byte that cannot be part of the sequence cuts it short; it then counts on its own.
  held_.clear();
  keys.push_back(kIgnored);
  start(byte, keys);
}

void KeyDecoder::continue_utf8(unsigned char byte, std::vector<Key>& keys) {
  if (!is_continuation(byte)) {
    held_.clear();
    keys.push_back(kIgnored);
    start(byte, keys);
    return;
  }
  held_.push_back(byte);
  if (held_.size() == static_cast<std::size_t>(utf8_length(held_[0]))) {
    held_.clear();
    keys.push_back(kIgnored);
  }
}

}  // namespace cvrisk
