/*
 * Exercises the printer port against real files, devices and FIFOs, comparing the status of each
 * sent byte with what reached the other end. Every test runs in a scratch directory of its own,
 * which is removed afterwards. The file tests let the port go out of scope before looking at the
 * path. The failure tests also send a second byte where the first status has to repeat.
 */
#include "platform/printer_port_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cvrisk {
namespace {

namespace fs = std::filesystem;

// A scratch directory, with SIGPIPE ignored as the program ignores it.
class PosixPrinterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and it holds the real name only after the call.
    std::string pattern = (fs::temp_directory_path() / "cvrisk-printer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The previous action is kept for TearDown, as the disposition belongs to the whole test
    // process.
    sigaction(SIGPIPE, &ignore, &saved_pipe_action_);
  }
  void TearDown() override {
    sigaction(SIGPIPE, &saved_pipe_action_, nullptr);
    fs::remove_all(dir_);
  }

  std::string make_fifo() {
    std::string path = (dir_ / "fifo").string();
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Sends every byte; returns the first non-zero status, or 0.
  static std::uint8_t send_all(PosixPrinterPort& port, std::string_view bytes) {
    for (char c : bytes) {
      if (std::uint8_t status = port.send(static_cast<std::uint8_t>(c))) return status;
    }
    return 0;
  }

  fs::path dir_;
  struct sigaction saved_pipe_action_ {};
};

TEST_F(PosixPrinterPortTest, AppendsToAFileAndCreatesAMissingOne) {
  const fs::path existing = dir_ / "existing.txt";
  std::ofstream(existing, std::ios::binary) << "kept\r\n";
  {
    PosixPrinterPort port(existing.string());
    EXPECT_EQ(send_all(port, "AB\r\n"), 0);
  }
  EXPECT_EQ(contents(existing), "kept\r\nAB\r\n");

  const fs::path fresh = dir_ / "fresh.txt";
  {
    PosixPrinterPort port(fresh.string());
    // The explicit length keeps the leading NUL, at which a plain C string would end.
    EXPECT_EQ(send_all(port, std::string("\0\xff\t", 3)), 0);
  }
  EXPECT_EQ(contents(fresh), std::string("\0\xff\t", 3));
  EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST_F(PosixPrinterPortTest, NothingSentNeverOpensThePath) {
  const fs::path path = dir_ / "untouched.txt";
  { PosixPrinterPort port(path.string()); }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PosixPrinterPortTest, FullDeviceIsOutOfPaperAndStaysSo) {
  // On Linux every write to this device fails with ENOSPC.
  PosixPrinterPort port("/dev/full");
  EXPECT_EQ(port.send('A'), kPrinterOutOfPaper);
  EXPECT_EQ(port.send('B'), kPrinterOutOfPaper);
}

TEST_F(PosixPrinterPortTest, UnopenablePathsAreATimeout) {
  const std::string missing_dir = (dir_ / "no-such-dir" / "report.txt").string();
  const std::string missing_device = "/dev/cvrisk-no-such-printer";
  // The last path is an existing directory, which cannot be opened for writing.
  for (const std::string& path : {missing_dir, missing_device, dir_.string()}) {
    PosixPrinterPort port(path);
    EXPECT_EQ(port.send('A'), kPrinterTimeout) << path;
    EXPECT_EQ(port.send('B'), kPrinterTimeout) << path;
  }
  // A missing device is not created as a file.
  EXPECT_FALSE(fs::exists(missing_device));
}

TEST_F(PosixPrinterPortTest, FifoWithoutReaderFailsAtOnce) {
  // A blocking open would hang here for good: the time-out only guards writes.
  PosixPrinterPort port(make_fifo());
  EXPECT_EQ(port.send('A'), kPrinterTimeout);
}

TEST_F(PosixPrinterPortTest, ReaderLeavingPartWayIsAnIoErrorAfterTheBytesItTook) {
  const std::string fifo = make_fifo();
  // With O_NONBLOCK a read-only open of a FIFO returns without waiting for a writer, and the port
  // then finds a reader.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PosixPrinterPort port(fifo);
  std::string received;
  for (char c : std::string("ABC")) {
    ASSERT_EQ(port.send(static_cast<std::uint8_t>(c)), 0);
    char byte = 0;
    // Taking each byte at once leaves the pipe empty, so D fails because the reader is gone and
    // not because of a full pipe.
    ASSERT_EQ(read(reader, &byte, 1), 1);
    received += byte;
  }
  close(reader);
  EXPECT_EQ(port.send('D'), kPrinterIoError);
  EXPECT_EQ(port.send('E'), kPrinterIoError);
  EXPECT_EQ(received, "ABC");
}

TEST_F(PosixPrinterPortTest, ReaderThatNeverReadsTimesOutOnceThePipeIsFull) {
  const std::string fifo = make_fifo();
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The kernel may round the size up, so the test counts against the returned capacity.
  const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  PosixPrinterPort port(fifo, std::chrono::milliseconds(200));
  // The loop allows one send beyond the capacity: at 4096, the 4097th must time out. If it were
  // accepted, the count would reach 4097, end the loop and fail the check.
  int accepted = 0;
  std::uint8_t status = 0;
  while (accepted <= capacity && (status = port.send('x')) == 0) ++accepted;
  EXPECT_EQ(status, kPrinterTimeout);
  EXPECT_EQ(accepted, capacity);
  close(reader);
}

}  // namespace
}  // namespace cvrisk
