/*
 * Checks that one sequence of sends gives the same bytes and the same count whichever kind of sink
 * takes it. A case is a callable run once each against an appending, a counting and a pending
 * sink, and the three results are then compared. Two further cases exceed what pending bytes can
 * keep and expect the overflow flag.
 */
#include "terminal/byte_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace cvrisk {
namespace {

// The same sends into an appending sink, a counting one and pending bytes.
struct Sends {
  std::string appended;
  int appended_count = 0;
  int counted = 0;
  int pending_count = 0;
  std::string pending;
  bool overflowed = false;
};

Sends send_each_way(const std::function<void(ByteSink&)>& sends) {
  Sends out;
  ByteSink appending(out.appended);
  sends(appending);
  out.appended_count = appending.count();
  ByteSink counting;
  sends(counting);
  out.counted = counting.count();
  PendingBytes pending;
  pending.reserve(64);
  pending.clear();
  ByteSink pending_sink(pending);
  sends(pending_sink);
  out.pending_count = pending_sink.count();
  out.overflowed = pending.overflowed();
  // A string that overflows is dropped from the pending bytes, so they are written out only when
  // complete; otherwise out.pending stays empty.
  if (!out.overflowed) pending.write_to(out.pending);
  return out;
}

// Pending bytes keep a pointer to the string until write_to, so it has to outlive them.
const ParameterString kCup("\x1b[%i%p1%d;%p2%dH", Padding{});
const ParameterString kEch("\x1b[%p1%dX", Padding{});

TEST(PendingBytes, WriteTheBytesAnAppendingSinkWouldAndCountAsCountingDoes) {
  const std::function<void(ByteSink&)> cases[] = {
      [](ByteSink& sink) { sink.put("plain"); },
      [](ByteSink& sink) { sink.put(kCup, 4, 9); },
      [](ByteSink& sink) {
        sink.put(kCup, 0, 0);
        sink.put("AB");
        sink.put('C');
        // This one and the kCup after it both stand at offset 3, behind "ABC", with no plain bytes
        // between them.
        sink.put(kEch, 12);
        sink.put(kCup, 24, 79);
        sink.put("\r\n", 3);
      },
      [](ByteSink& sink) {
        sink.put(kEch, 2);
        sink.put(kEch, 100);
      },
  };
  for (const auto& sends : cases) {
    const Sends out = send_each_way(sends);
    EXPECT_FALSE(out.overflowed);
    EXPECT_EQ(out.pending, out.appended);
    EXPECT_EQ(out.pending_count, out.counted);
    EXPECT_EQ(out.appended_count, out.counted);
  }
}

// A plan with more parameter strings than are kept says so, and is run again rather than sent
// short.
TEST(PendingBytes, MoreParameterStringsThanAreKeptOverflow) {
  const Sends many = send_each_way([](ByteSink& sink) {
    for (int row = 0; row < 100; ++row) sink.put(kCup, row % 25, 0);
  });
  EXPECT_TRUE(many.overflowed);
  // 1 << 20 is 1048576, more than the 32767 a kept parameter can hold.
  const Sends huge = send_each_way([](ByteSink& sink) { sink.put(kEch, 1 << 20); });
  EXPECT_TRUE(huge.overflowed);
}

}  // namespace
}  // namespace cvrisk
