#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvrisk {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTimeout{kEscTimeoutMs};

std::vector<Key> decode(const std::vector<std::string>& feeds, bool timeout_after) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const std::string& bytes : feeds) {
    if (bytes.empty()) decoder.time_passed(kTimeout, keys);
    for (char byte : bytes) decoder.feed(static_cast<unsigned char>(byte), keys);
  }
  if (timeout_after) decoder.time_passed(kTimeout, keys);
  EXPECT_FALSE(timeout_after && decoder.pending());
  return keys;
}

std::string describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys) {
    text += "{" + std::to_string(key.code) + "," + std::to_string(key.extended) + "}";
  }
  return text;
}

constexpr Key kEscKey{27, 0};
constexpr Key kIgnored{0, 0};
constexpr Key kLeft{0, 75};

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct KeyCase {
    std::vector<std::string> feeds;  // bytes of successive reads; "" is a timeout between them
    bool timeout_after;
    std::vector<Key> keys;
  };
  const KeyCase cases[] = {
      {{"a"}, false, {{'a', 0}}},
      {{" ~"}, false, {{' ', 0}, {'~', 0}}},
      {{"\x7f"}, false, {{8, 0}}},
      {{"\x08"}, false, {{8, 0}}},
      {{"\r"}, false, {{13, 0}}},
      {{"\x03"}, false, {{3, 0}}},  // Ctrl+C is an ordinary key
      {{"\t\n"}, false, {{9, 0}, {10, 0}}},
      // A lone ESC stays held until the timeout says that nothing follows.
      {{"\x1b"}, false, {}},
      {{"\x1b"}, true, {kEscKey}},
      {{"\x1b", "", "x"}, false, {kEscKey, {'x', 0}}},
      {{"\x1b\x1b"}, true, {kEscKey, kEscKey}},  // ESC ESC is Esc twice
      {{"\x1b\x1b[D"}, false, {kEscKey, kLeft}},
      {{"\x1b[D"}, false, {kLeft}},
      {{"\x1bOD"}, false, {kLeft}},
      {{"\x1b[1;5D"}, false, {kLeft}},
      {{"\x1b[", "1;", "5D"}, false, {kLeft}},  // split across reads
      {{"\x1b[2D"}, false, {kIgnored}},
      {{"\x1b[A\x1b[B\x1b[C"}, false, {{0, 72}, {0, 80}, {0, 77}}},
      {{"\x1b[H\x1b[F\x1bOH\x1bOF"}, false, {{0, 71}, {0, 79}, {0, 71}, {0, 79}}},
      {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, false, {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
      {{"\x1bOP\x1b[15~\x1b[21~\x1b[[A"}, false, {{0, 59}, {0, 63}, {0, 68}, {0, 59}}},
      {{"\x1b[3;5~"}, false, {{0, 83}}},
      {{"\x1b[?25h\x1b[200~"}, false, {kIgnored, kIgnored}},
      {{"\x1bOM\x1bOp"}, false, {{13, 0}, {'0', 0}}},  // keypad in application mode
      // A partial sequence at the timeout is one ignored key; a byte that cannot belong to
      // the sequence cuts it short and counts on its own.
      {{"\x1b["}, true, {kIgnored}},
      {{"\x1b[1;"}, true, {kIgnored}},
      {{"\x1b[1\r"}, false, {kIgnored, {13, 0}}},
      {{"\x1bO\x7f"}, false, {kIgnored, {8, 0}}},
      // A whole UTF-8 character is one key, also when split.
      {{"\xc3\xa9"}, false, {kIgnored}},
      {{"\xc3", "\xa9x"}, false, {kIgnored, {'x', 0}}},
      {{"\xe2\x82\xac\xf0\x9f\x98\x80"}, false, {kIgnored, kIgnored}},
      {{"\x1b\xc3\xa9"}, false, {kEscKey, kIgnored}},
      {{"\xe2\x82"}, true, {kIgnored}},
      {{"\xc3z"}, false, {kIgnored, {'z', 0}}},
      // Bytes that start nothing are keys of their own.
      {{"\x80\xff\xc0"}, false, {{0x80, 0}, {0xff, 0}, {0xc0, 0}}},
      {{"ab"}, true, {{'a', 0}, {'b', 0}}},
      {{}, true, {}},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(describe(decode(c.feeds, c.timeout_after)), describe(c.keys))
        << "bytes " << testing::PrintToString(c.feeds) << (c.timeout_after ? " + timeout" : "");
  }
}

// Esc typed just before another key, in the same read (a quick typist, keys bunched by a
// link): only [ and O can continue a sequence, so anything else is Esc and then itself.
TEST(KeyDecoder, EscFollowedAtOnceByAByteThatBeginsNoSequenceIsEscThenThatKey) {
  struct Case {
    const char* what;
    std::string after_esc;  // what follows the ESC in the same read
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"a digit", "3", {kEscKey, {'3', 0}}},
      {"a letter", "x", {kEscKey, {'x', 0}}},
      {"Enter", "\r", {kEscKey, {13, 0}}},
      {"Backspace", "\x7f", {kEscKey, {8, 0}}},
      {"a blank, then more keys", " 12", {kEscKey, {' ', 0}, {'1', 0}, {'2', 0}}},
      {"a second Esc, itself held", "\x1b", {kEscKey}},
      {"a second Esc that begins a sequence", "\x1bOD", {kEscKey, kLeft}},
      {"[ that begins a sequence", "[D", {kLeft}},
      {"O that begins a sequence", "OD", {kLeft}},
      {"a UTF-8 character, then a digit", "\xc3\xa9\x33", {kEscKey, kIgnored, {'3', 0}}},
      // The sequence begun is cut short: one ignored key, and the byte still counts.
      {"a byte after an unfinished CSI", "[1\r", {kIgnored, {13, 0}}},
      {"a byte after an unfinished SS3", "O\r", {kIgnored, {13, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(decode({"\x1b" + c.after_esc}, false)), describe(c.keys)) << c.what;
  }
}

// 50 ms after the last byte, what is held is given up; a byte any sooner continues it.
TEST(KeyDecoder, TheTimeoutBoundaryIsFiftyMilliseconds) {
  struct Case {
    std::string held;
    milliseconds elapsed;
    std::string next;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"\x1b", milliseconds(0), "[D", {kLeft}},
      {"\x1b", milliseconds(49), "[D", {kLeft}},
      {"\x1b", milliseconds(50), "[D", {kEscKey, {'[', 0}, {'D', 0}}},
      {"\x1b", milliseconds(5000), "", {kEscKey}},
      {"\x1b", milliseconds(49), "", {}},
      {"\x1b[1;", milliseconds(49), "5D", {kLeft}},
      {"\x1b[1;", milliseconds(50), "5D", {kIgnored, {'5', 0}, {'D', 0}}},
      {"\xc3", milliseconds(49), "\xa9", {kIgnored}},
      {"\xc3", milliseconds(50), "\xa9", {kIgnored, {0xa9, 0}}},
      {"a", milliseconds(50), "", {{'a', 0}}},  // nothing held: nothing to give up
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (char byte : c.held) decoder.feed(static_cast<unsigned char>(byte), keys);
    decoder.time_passed(c.elapsed, keys);
    for (char byte : c.next) decoder.feed(static_cast<unsigned char>(byte), keys);
    EXPECT_EQ(describe(keys), describe(c.keys))
        << testing::PrintToString(c.held) << " then " << c.elapsed.count() << " ms";
  }
}

TEST(KeyDecoder, HoldsOnlyUnfinishedSequences) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.feed('a', keys);
  EXPECT_FALSE(decoder.pending());
  decoder.feed(0x1b, keys);
  EXPECT_TRUE(decoder.pending());
  decoder.feed('[', keys);
  EXPECT_TRUE(decoder.pending());
  decoder.feed('D', keys);
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(describe(keys), describe({{'a', 0}, kLeft}));
}

TEST(KeyDecoder, AnOverlongSequenceIsStillOneKey) {
  const std::string sequence = "\x1b[" + std::string(200, '1') + "D";
  EXPECT_EQ(describe(decode({sequence, "q"}, false)), describe({kIgnored, {'q', 0}}));
}

}  // namespace
}  // namespace cvrisk
