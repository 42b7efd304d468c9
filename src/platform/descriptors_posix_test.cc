#include "platform/descriptors_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace cvrisk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST(WriteAll, WritesWhatThePipeTakesInPiecesAndFailsOnAFullNonBlockingOne) {
  Pipe pipe;
  const std::string bytes(std::size_t{256} * 1024, 'x');  // four times what the pipe holds at once
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(pipe.fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(write_all(pipe.fds[1], bytes));
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.join();
  EXPECT_EQ(received, bytes);

  Pipe full;
  set_non_blocking(full.fds[1]);
  EXPECT_FALSE(write_all(full.fds[1], bytes));
}

// The restore's writes: a reader that takes the bytes gets all of them, even through a pipe
// smaller than what is written; one that takes nothing costs no more than the deadline, on a
// blocking descriptor as well, and a deadline already past sends only what goes at once.
TEST(WriteAll, WithADeadlineWaitsForRoomUntilThenAndNeverBlocks) {
  const std::string bytes(std::size_t{256} * 1024, 'x');
  for (bool non_blocking : {true, false}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    Pipe pipe;
    if (non_blocking) set_non_blocking(pipe.fds[1]);
    std::string received;
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(pipe.fds[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    EXPECT_TRUE(write_all(pipe.fds[1], bytes, monotonic_ms() + 60'000));
    close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();
    EXPECT_EQ(received, bytes);

    Pipe full;
    if (non_blocking) set_non_blocking(full.fds[1]);
    const int capacity = fcntl(full.fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(write(full.fds[1], bytes.data(), static_cast<std::size_t>(capacity)), capacity);
    const long long start = monotonic_ms();
    EXPECT_FALSE(write_all(full.fds[1], bytes, start + 50));
    EXPECT_GE(monotonic_ms() - start, 50);
    EXPECT_FALSE(write_all(full.fds[1], bytes, start));
  }
}

class WaitWithWake : public ::testing::Test {
 protected:
  PosixSignals signals_;
  Pipe pipe_;
};

TEST_F(WaitWithWake, EndsAtAReadyDescriptorOrAtTheDeadline) {
  pollfd fd{pipe_.fds[0], POLLIN, 0};
  auto start = Clock::now();
  EXPECT_EQ(wait_with_wake({&fd, 1}, signals_, start + milliseconds(50)), WaitEnd::Deadline);
  EXPECT_GE(Clock::now() - start, milliseconds(50));

  ASSERT_EQ(write(pipe_.fds[1], "x", 1), 1);
  EXPECT_EQ(wait_with_wake({&fd, 1}, signals_, Clock::now() + milliseconds(5000)), WaitEnd::Ready);
  EXPECT_EQ(fd.revents, POLLIN);
  pollfd left_out{-1, POLLIN, 0};
  EXPECT_EQ(wait_with_wake({&left_out, 1}, signals_, Clock::now()), WaitEnd::Deadline);
}

TEST_F(WaitWithWake, ASignalEndsItBeforeAReadyDescriptorAndOnlyOnce) {
  ASSERT_EQ(write(pipe_.fds[1], "x", 1), 1);
  pollfd fd{pipe_.fds[0], POLLIN, 0};
  raise(SIGWINCH);  // before the wait, after the caller's last look at the flags
  EXPECT_EQ(wait_with_wake({&fd, 1}, signals_, Clock::now() + milliseconds(5000)),
            WaitEnd::Signalled);
  EXPECT_TRUE(signals_.take_resize());
  EXPECT_EQ(wait_with_wake({&fd, 1}, signals_, Clock::now() + milliseconds(5000)), WaitEnd::Ready);

  // A signal during a wait for nothing but signals.
  std::thread later([] {
    std::this_thread::sleep_for(milliseconds(50));
    kill(getpid(), SIGWINCH);
  });
  EXPECT_EQ(wait_with_wake({}, signals_, Clock::now() + milliseconds(5000)), WaitEnd::Signalled);
  later.join();
  EXPECT_TRUE(signals_.take_resize());
}

}  // namespace
}  // namespace cvrisk
