#include "printer/device_port_linux.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "numbers/visible_text.h"

namespace cvrisk {
namespace {

// Write errors as the three statuses of a PC printer.
std::uint8_t status_for_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit: no room left, as on a full disk
      return kPrinterOutOfPaper;
    case EBUSY:
    case ETIMEDOUT:
      return kPrinterTimeout;
    default:  // EIO, EPIPE, ENODEV, EROFS and whatever else
      return kPrinterIoError;
  }
}

// Non-blocking: a FIFO without a reader fails at once instead of hanging, a parallel printer
// that is out of paper still opens so that the write can tell why, and a byte that the device
// cannot take yet is waited for with poll, together with the signals.
constexpr int kOpenFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_APPEND;

// True when `path` is `folder` or lies below it; both are resolved paths.
bool is_within(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// The duration as a person reads it in a message.
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 != 0) return std::to_string(duration.count()) + " ms";
  const auto seconds = duration.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result(real);
  std::free(real);
  return result;
}

}  // namespace

PosixPrinterPort::PosixPrinterPort(PosixSignals& signals, std::string path, WaitHook on_signal,
                                   std::chrono::milliseconds byte_timeout,
                                   std::string device_folder)
    : wait_(signals, std::move(on_signal)),
      path_(std::move(path)),
      byte_timeout_(byte_timeout),
      device_folder_(std::move(device_folder)) {}

PosixPrinterPort::~PosixPrinterPort() {
  if (fd_ >= 0) close(fd_);  // also releases a lock still held
}

PrinterReply PosixPrinterPort::send(std::uint8_t byte) {
  if (fd_ < 0 && !open_printer()) {
    const int error = errno;
    if (wait_.run_must_end()) return kRunMustEnd;
    return failed(kPrinterTimeout, std::strerror(error));
  }
  if (regular_file_ && !locked_) {
    const PrinterReply reply = lock_copy();
    if (reply != PrinterReply{}) return reply;
  }
  return write_byte(byte);
}

PrinterReply PosixPrinterPort::end_copy() {
  if (locked_) {
    flock(fd_, LOCK_UN);
    locked_ = false;
  }
  if (copy_started_ && regular_file_) ++copies_;
  copy_started_ = false;
  return {};
}

std::string PosixPrinterPort::finish() {
  // A bare name is a file in the current folder, which may not be what the user meant.
  const std::string shown =
      visible_text(path_.find('/') == std::string::npos ? "./" + path_ : path_);
  if (!failure_.empty()) {
    return "cvrisk: printer " + shown + ": " + failure_ + "\n" + std::string(kChooseAnotherPrinter);
  }
  if (copies_ == 0) return {};
  return "cvrisk: " + std::to_string(copies_) + (copies_ == 1 ? " copy" : " copies") +
         " appended to " + shown + "\n";
}

PrinterReply PosixPrinterPort::failed(std::uint8_t status, std::string reason) {
  if (failure_.empty()) failure_ = std::move(reason);
  return {status, false};
}

bool PosixPrinterPort::open_printer() {
  fd_ = open_path();
  if (fd_ < 0) return false;
  struct stat status {};
  regular_file_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  return true;
}

int PosixPrinterPort::open_path() const {
  // Two rounds: a file that another run created between our open and our create is opened
  // in the second; a dangling symlink fails both.
  for (int round = 0; round < 2; ++round) {
    int fd = -1;
    do {
      fd = open(path_.c_str(), kOpenFlags);
    } while (fd < 0 && errno == EINTR && !wait_.run_must_end());
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = create_missing();
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = ENOENT;  // a dangling symlink: what it names does not exist
  return -1;
}

// A missing path becomes a new file only in an existing folder that is not the device folder
// or below it, with symlinks resolved: there a missing device means that there is no printer,
// not a file to print into. O_EXCL: a name that exists by now (a dangling symlink) is left
// alone.
int PosixPrinterPort::create_missing() const {
  const std::size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path_.substr(0, slash);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  const std::string real_folder = resolved(folder);
  if (name.empty() || real_folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string devices = resolved(device_folder_);
  if (devices.empty()) devices = device_folder_;
  if (is_within(real_folder, devices)) {
    errno = ENOENT;
    return -1;
  }
  // Create in the folder that was checked, not in whatever the path names by now.
  const int folder_fd = open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return -1;
  const int fd = openat(folder_fd, name.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
  const int error = errno;
  close(folder_fd);
  errno = error;
  return fd;
}

// A lock cannot be polled for: it is tried again after ever longer pauses.
PrinterReply PosixPrinterPort::lock_copy() {
  const auto deadline = PrinterWait::Clock::now() + byte_timeout_;
  wait_.reset_pause();
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return {};
    }
    // A file that cannot be locked gets no copy without the lock.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return failed(kPrinterTimeout, std::string("cannot be locked: ") + std::strerror(errno));
    }
    switch (wait_.pause(deadline)) {
      case PrinterWait::End::RunMustEnd:
        return kRunMustEnd;
      case PrinterWait::End::Deadline:
        return failed(kPrinterTimeout, "another run held it for " + duration_text(byte_timeout_));
      case PrinterWait::End::Ready:
        break;
    }
  }
}

// The byte is written without blocking; while the device cannot take it, the port waits with
// poll. A device whose driver has no poll of its own (the parallel port's) is reported as
// always able to take a byte: when a write still cannot go through after poll said it could,
// the port pauses instead of asking poll again.
PrinterReply PosixPrinterPort::write_byte(std::uint8_t byte) {
  const auto deadline = PrinterWait::Clock::now() + byte_timeout_;
  bool poll_said_ready = false;
  wait_.reset_pause();
  for (;;) {
    const ssize_t written = write(fd_, &byte, 1);
    const int error = errno;
    if (written == 1) {
      copy_started_ = true;
      return {};
    }
    if (written == 0) return failed(kPrinterIoError, std::strerror(EIO));
    if (error == EINTR) {
      // A driver that waits inside the write was interrupted by a signal.
      if (wait_.run_must_end()) return kRunMustEnd;
      if (PrinterWait::Clock::now() < deadline) continue;
      return timed_out();
    }
    if (error != EAGAIN) return failed(status_for_errno(error), std::strerror(error));
    PrinterWait::End end = PrinterWait::End::Ready;
    if (poll_said_ready) {
      end = wait_.pause(deadline);
    } else {
      pollfd device{fd_, POLLOUT, 0};
      end = wait_.until({&device, 1}, deadline);
      poll_said_ready = end == PrinterWait::End::Ready;
    }
    if (end == PrinterWait::End::RunMustEnd) return kRunMustEnd;
    if (end == PrinterWait::End::Deadline) return timed_out();
  }
}

PrinterReply PosixPrinterPort::timed_out() {
  // A parallel or USB printer can say why it stopped taking bytes; anything else just did
  // not answer in time.
  int lines = 0;
  if (ioctl(fd_, LPGETSTATUS, &lines) == 0) {
    if (lines & LP_POUTPA) return failed(kPrinterOutOfPaper, "out of paper");
    // Select is active high, error is active low.
    if (!(lines & LP_PSELECD) || !(lines & LP_PERRORP)) {
      return failed(kPrinterIoError, "off-line or in error");
    }
  }
  return failed(kPrinterTimeout, "took no byte for " + duration_text(byte_timeout_));
}

}  // namespace cvrisk
