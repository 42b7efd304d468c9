/*
 * Runs PosixPrinterPort against real files, FIFOs and device nodes, and checks the status of each
 * send, the text from finish() and the bytes that arrived. The fixture supplies a scratch
 * directory, the signal state shared by a test's ports, and helpers that fill a FIFO or probe a
 * file lock. Tests of waiting pass short time-outs and measure elapsed time. Working directory,
 * file-size limit and signals belong to the whole process, so tests that change the first two put
 * them back before they end.
 */
#include "printer/device_port_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fakes/temp_dir.h"

namespace cvrisk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sends `signal` to the process `count` times, `gap` apart, from a thread of its own.
std::jthread signal_later(int signal, int count, milliseconds gap) {
  // The thread joins when the returned object is destroyed, so the caller must keep it in a
  // variable; a discarded result would block on the spot. The pause comes before each signal:
  // three signals 60 ms apart arrive at about 60, 120 and 180 ms.
  return std::jthread([=] {
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(gap);
      kill(getpid(), signal);
    }
  });
}

// A scratch directory, and the program's signal handling: SIGPIPE and SIGXFSZ ignored.
class PosixPrinterPortTest : public ::testing::Test {
 protected:
  std::string make_fifo() {
    std::string path = (dir_ / "fifo").string();
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // name is fixed, so a second call in one test would fail with EEXIST.
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  // A FIFO whose reader takes nothing and whose buffer is full: the next byte waits.
  std::string stalled_fifo() {
    std::string path = make_fifo();
    // The reader has to be open first: a non-blocking open for writing fails with ENXIO while a
    // FIFO has no reader.
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, 'x');
    // Blocks of 4096 bytes are no larger than PIPE_BUF on Linux, so each goes in whole or not at
    // all. With a capacity of 65536 bytes, 16 fit and the next write fails with EAGAIN, leaving no
    // room for even one byte.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    // The bytes stay in the pipe because reader_ still holds it open.
    close(filler);
    return path;
  }
  void TearDown() override {
    // Held until the test is over: without a reader, a waiting byte would fail with EPIPE instead
    // of running into its deadline.
    if (reader_ >= 0) close(reader_);
  }

  // Sends every byte; returns the first non-zero status, or 0.
  static std::uint8_t send_all(PosixPrinterPort& port, std::string_view bytes) {
    // Does not end the copy, so a lock taken on a file is still held when this returns.
    for (char c : bytes) {
      if (std::uint8_t status = port.send(static_cast<std::uint8_t>(c)).status) return status;
    }
    return 0;
  }

  // Whether another open of `path` could take the lock now.
  static bool lock_is_free(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to the open file description, so this separate open conflicts with the
    // port's even inside one process. Closing it drops the lock the probe may have won.
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  }

  PosixSignals signals_;
  // Must be declared before dir_, whose initializer reads its path.
  TempDir temp_;
  const fs::path dir_{temp_.path()};
  int reader_ = -1;
};

TEST_F(PosixPrinterPortTest, AppendsToAFileAndCreatesAMissingOne) {
  const fs::path existing = dir_ / "existing.txt";
  // The temporary stream is destroyed at the end of the statement, so the text is in the file
  // before the port opens it.
  std::ofstream(existing, std::ios::binary) << "kept\r\n";
  {
    PosixPrinterPort port(signals_, existing.string());
    EXPECT_EQ(send_all(port, "AB\r\n"), 0);
  }
  EXPECT_EQ(read_file(existing), "kept\r\nAB\r\n");

  const fs::path fresh = dir_ / "fresh.txt";
  {
    PosixPrinterPort port(signals_, fresh.string());
    // The explicit length keeps the leading zero byte, where a plain C string would end. Zero,
    // 0xff and tab must all arrive unchanged.
    EXPECT_EQ(send_all(port, std::string("\0\xff\t", 3)), 0);
  }
  EXPECT_EQ(read_file(fresh), std::string("\0\xff\t", 3));
  EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST_F(PosixPrinterPortTest, NothingSentNeverOpensThePath) {
  const fs::path path = dir_ / "untouched.txt";
  { PosixPrinterPort port(signals_, path.string()); }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PosixPrinterPortTest, FullDeviceIsOutOfPaperAndStaysSo) {
  PosixPrinterPort port(signals_, "/dev/full");
  EXPECT_EQ(port.send('A').status, kPrinterOutOfPaper);
  // The descriptor stays open after a failure, so this byte is a new write that meets ENOSPC
  // again; the port does not replay the earlier status.
  EXPECT_EQ(port.send('B').status, kPrinterOutOfPaper);
}

TEST_F(PosixPrinterPortTest, UnopenablePathsAreATimeout) {
  const std::string missing_dir = (dir_ / "no-such-dir" / "report.txt").string();
  const std::string missing_device = "/dev/cvrisk-no-such-printer";
  // Three ways to fail: the parent folder does not resolve, the parent is the device folder, and a
  // directory cannot be opened for writing. No descriptor is kept, so the second byte tries to
  // open again.
  for (const std::string& path : {missing_dir, missing_device, dir_.string()}) {
    PosixPrinterPort port(signals_, path);
    EXPECT_EQ(port.send('A').status, kPrinterTimeout) << path;
    EXPECT_EQ(port.send('B').status, kPrinterTimeout) << path;
  }
  // A missing device is not created as a file.
  EXPECT_FALSE(fs::exists(missing_device));
}

TEST_F(PosixPrinterPortTest, FifoWithoutReaderFailsAtOnce) {
  // A blocking open would hang here for good: the time-out only guards writes.
  PosixPrinterPort port(signals_, make_fifo());
  // The open fails with ENXIO, and send() reports any failure to open as a time-out, although
  // nothing was waited for.
  EXPECT_EQ(port.send('A').status, kPrinterTimeout);
}

TEST_F(PosixPrinterPortTest, ReaderLeavingPartWayIsAnIoErrorAfterTheBytesItTook) {
  const std::string fifo = make_fifo();
  // Non-blocking, since the port opens its end at the first byte and a blocking open here would
  // wait for that writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PosixPrinterPort port(signals_, fifo);
  std::string received;
  for (char c : std::string("ABC")) {
    ASSERT_EQ(port.send(static_cast<std::uint8_t>(c)), PrinterReply{});
    char byte = 0;
    ASSERT_EQ(read(reader, &byte, 1), 1);
    received += byte;
  }
  close(reader);
  // With SIGPIPE ignored, the write returns EPIPE, which maps to the I/O error status.
  EXPECT_EQ(port.send('D').status, kPrinterIoError);
  EXPECT_EQ(port.send('E').status, kPrinterIoError);
  EXPECT_EQ(received, "ABC");
}

TEST_F(PosixPrinterPortTest, ReaderThatNeverReadsTimesOutOnceThePipeIsFull) {
  const std::string fifo = make_fifo();
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The kernel may round the size up and returns what it really set, so the test counts against
  // that value. At 4096, bytes 1 to 4096 are accepted and the next one waits out the 200 ms.
  const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  PosixPrinterPort port(signals_, fifo, {}, std::chrono::milliseconds(200));
  int accepted = 0;
  std::uint8_t status = 0;
  while (accepted <= capacity && (status = port.send('x').status) == 0) ++accepted;
  EXPECT_EQ(status, kPrinterTimeout);
  EXPECT_EQ(accepted, capacity);
  close(reader);
}

// Signals that do not end the run (a resize) reach the hook, which redraws the screen, and
// leave the byte's deadline as it was; the break key ends the wait.
TEST_F(PosixPrinterPortTest, AWaitingByteCallsTheHookAtSignalsAndEndsAtItsDeadlineOrABreak) {
  const std::string fifo = stalled_fifo();
  int hooks = 0;
  {
    PosixPrinterPort port(
        signals_, fifo, [&] { ++hooks; }, milliseconds(400));
    const auto resizes = signal_later(SIGWINCH, 3, milliseconds(60));
    const auto start = Clock::now();
    EXPECT_EQ(port.send('x').status, kPrinterTimeout);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(400));
    EXPECT_LT(waited, milliseconds(2000));
  }
  EXPECT_EQ(hooks, 3);
  signals_.take_resize();

  // The FIFO is still full, as the first port's byte never got in. With the 10-second time-out, a
  // return within 5 seconds cannot come from the deadline.
  PosixPrinterPort port(signals_, fifo, {}, PosixPrinterPort::kByteTimeout);
  const auto break_key = signal_later(SIGQUIT, 1, milliseconds(50));
  const auto start = Clock::now();
  EXPECT_EQ(port.send('x'), kRunMustEnd);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  signals_.clear_break();
}

// The port has no timer or signal of its own: SIGALRM stays as the program set it.
TEST_F(PosixPrinterPortTest, PrintingLeavesSigalrmAlone) {
  // A null new action makes sigaction report the current one without changing it.
  struct sigaction before {};
  sigaction(SIGALRM, nullptr, &before);
  {
    PosixPrinterPort port(signals_, (dir_ / "report.txt").string());
    EXPECT_EQ(send_all(port, "AB"), 0);
    EXPECT_EQ(port.end_copy(), PrinterReply{});
    struct sigaction during {};
    sigaction(SIGALRM, nullptr, &during);
    EXPECT_EQ(during.sa_handler, before.sa_handler);
  }
}

// What the user reads after the run: where the copies went, or what failed and where.
TEST_F(PosixPrinterPortTest, FinishTellsWhereTheCopiesWentOrWhyThePrinterFailed) {
  const std::string choose = "\ncvrisk: choose one with CVRISK_PRINTER (see cvrisk(1), PRINTING)\n";
  const std::string missing = (dir_ / "no-such-dir" / "report.txt").string();
  const std::string strange = (dir_ / "\x1b[2J").string();
  struct Case {
    std::string path;
    int copies;
    std::string told;
  } cases[] = {
      {"report.txt", 2, "cvrisk: 2 copies appended to ./report.txt\n"},
      {(dir_ / "one.txt").string(), 1,
       "cvrisk: 1 copy appended to " + dir_.string() + "/one.txt\n"},
      {"unused.txt", 0, ""},
      {missing, 1, "cvrisk: printer " + missing + ": No such file or directory" + choose},
      {"/dev/full", 1, "cvrisk: printer /dev/full: No space left on device" + choose},
      {"/dev/null", 2, ""},  // not a file: nothing to find afterwards
      {strange, 1, "cvrisk: 1 copy appended to " + dir_.string() + "/\\x1b[2J\n"},
  };
  const fs::path start = fs::current_path();
  // Relative names in the table, such as report.txt, then land in the scratch directory; finish()
  // shows them with "./" in front.
  fs::current_path(dir_);
  for (const Case& c : cases) {
    PosixPrinterPort port(signals_, c.path);
    for (int copy = 0; copy < c.copies; ++copy) {
      // A failed copy is not ended or counted; finish() then tells the reason kept from the first
      // failure.
      if (send_all(port, "AB") != 0) break;
      port.end_copy();
    }
    EXPECT_EQ(port.finish(), c.told) << c.path;
  }
  fs::current_path(start);
}

// A scratch folder stands for /dev: nothing may be created in it or below it, however the path
// reaches it; what exists there is opened as it is.
TEST_F(PosixPrinterPortTest, NothingIsCreatedInTheDeviceFolderHoweverThePathGetsThere) {
  const fs::path devices = dir_ / "dev";
  const fs::path elsewhere = dir_ / "tmp";
  fs::create_directories(devices / "usb");
  fs::create_directory(elsewhere);
  // Opening this link gives ENOENT, and its own folder permits new files, so O_EXCL is what stops
  // the creation: it fails with EEXIST, and after the second round the port reports ENOENT.
  fs::create_symlink(devices / "lp9", elsewhere / "printer");  // to a device that is not there
  fs::create_directory_symlink(devices, elsewhere / "devices");
  fs::create_symlink(elsewhere / "nowhere.txt", elsewhere / "dangling");
  const fs::path start = fs::current_path();
  fs::current_path(dir_);  // for the relative path
  struct Case {
    const char* what;
    std::string path;
    fs::path must_not_exist;
  };
  const Case cases[] = {
      {"the folder itself", (devices / "x").string(), devices / "x"},
      {"a folder below it", (devices / "usb" / "lp0").string(), devices / "usb" / "lp0"},
      {"a symlink to a missing device", (elsewhere / "printer").string(), devices / "lp9"},
      {"a doubled slash", "/" + (devices / "x").string(), devices / "x"},
      {"a dot-dot", (elsewhere / ".." / "dev" / "x").string(), devices / "x"},
      {"a relative path", "dev/x", devices / "x"},
      {"a symlinked folder", (elsewhere / "devices" / "x").string(), devices / "x"},
      {"a dangling symlink elsewhere", (elsewhere / "dangling").string(),
       elsewhere / "nowhere.txt"},
  };
  for (const Case& c : cases) {
    PosixPrinterPort port(signals_, c.path, {}, PosixPrinterPort::kByteTimeout, devices.string());
    EXPECT_EQ(port.send('A').status, kPrinterTimeout) << c.what;
    // symlink_status looks at the name itself, so even a new dangling link there would count as
    // something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.must_not_exist))) << c.what;
  }
  fs::current_path(start);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(devices), {}), 1) << "only usb/";

  // Because the file exists, the first open succeeds and the check of the device folder is not
  // reached.
  std::ofstream(devices / "lp0", std::ios::binary) << "";
  {
    PosixPrinterPort port(signals_, (elsewhere / "devices" / "lp0").string(), {},
                          PosixPrinterPort::kByteTimeout, devices.string());
    EXPECT_EQ(send_all(port, "ok"), 0);
  }
  EXPECT_EQ(read_file(devices / "lp0"), "ok");
}

TEST_F(PosixPrinterPortTest, ACopyIntoAFileHoldsItsLockFromItsFirstByteToItsEnd) {
  const fs::path file = dir_ / "report.txt";
  PosixPrinterPort port(signals_, file.string());
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(send_all(port, "AB"), 0);
    EXPECT_FALSE(lock_is_free(file)) << copy;
    EXPECT_EQ(port.end_copy(), PrinterReply{});
    // end_copy() unlocks but keeps the file open; the next pass takes the lock again on the same
    // descriptor.
    EXPECT_TRUE(lock_is_free(file)) << copy;
  }
  EXPECT_EQ(read_file(file), "ABAB");
}

TEST_F(PosixPrinterPortTest, AFileLockedByAnotherRunForTheWholeTimeOutIsATimeout) {
  const fs::path file = dir_ / "report.txt";
  std::ofstream(file, std::ios::binary) << "theirs";
  const int other = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  PosixPrinterPort port(signals_, file.string(), {}, std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.send('A').status, kPrinterTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  close(other);
  // The lock comes before the first write, so a copy that never gets it leaves no partial text.
  EXPECT_EQ(read_file(file), "theirs");
}

TEST_F(PosixPrinterPortTest, AFileLockReleasedWithinTheTimeOutIsTaken) {
  const fs::path file = dir_ / "report.txt";
  const int other = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::jthread other_run([other] {
    std::this_thread::sleep_for(milliseconds(150));
    // Closing the only descriptor of this open releases its lock, which the port finds free at one
    // of its repeated tries.
    close(other);
  });
  PosixPrinterPort port(signals_, file.string(), {}, milliseconds(3000));
  const auto start = Clock::now();
  EXPECT_EQ(send_all(port, "AB"), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(150));
  EXPECT_EQ(read_file(file), "AB");
}

// SIGXFSZ is ignored (signals_), so the write past the limit fails instead of ending the test.
TEST_F(PosixPrinterPortTest, AFileAtItsSizeLimitIsOutOfPaperAndKeepsWhatItTook) {
  rlimit saved_limit{};
  getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit limit = saved_limit;
  // Lowers just the soft limit, so the saved value can be restored without privileges.
  limit.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const fs::path file = dir_ / "report.txt";
  std::uint8_t status = 0;
  {
    PosixPrinterPort port(signals_, file.string());
    // A, B and C fill the three bytes allowed; D fails with EFBIG, which maps to out of paper, and
    // E is not sent.
    status = send_all(port, "ABCDE");
  }
  // Restored before the checks, since the limit covers every regular file the process writes,
  // including redirected test output.
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  EXPECT_EQ(status, kPrinterOutOfPaper);
  EXPECT_EQ(read_file(file), "ABC");
}

}  // namespace
}  // namespace cvrisk
