#include "printer/device_port_linux.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/fatal_error.h"
#include "platform/signals_posix.h"

namespace cvrisk {
namespace {

// The write is interrupted this often while a byte is pending, so that the deadline and an
// end request are seen even when a signal slipped in just before the write began.
constexpr std::chrono::milliseconds kTick{100};

// Exists only to make a pending write return with EINTR; the deadline is read from the clock,
// so the handler has nothing to record.
void on_alarm(int) {}

// SIGALRM is shared by every port of the process; the first one installs the handler.
int ports_with_handler = 0;
struct sigaction saved_alarm_action;

void hold_alarm_handler() {
  if (ports_with_handler++ > 0) return;
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the pending write must return
  if (sigaction(SIGALRM, &action, &saved_alarm_action) != 0) fatal_error("sigaction");
}

void release_alarm_handler() {
  if (--ports_with_handler > 0) return;
  if (sigaction(SIGALRM, &saved_alarm_action, nullptr) != 0) fatal_error("sigaction");
}

// Write errors as the three statuses of a PC printer.
std::uint8_t status_for_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit: no room left, as on a full disk
      return kPrinterOutOfPaper;
    case EAGAIN:
    case EBUSY:
    case ETIMEDOUT:
      return kPrinterTimeout;
    default:  // EIO, EPIPE, ENODEV, EROFS and whatever else
      return kPrinterIoError;
  }
}

// Non-blocking for the open only: a FIFO without a reader fails at once instead of hanging,
// and a parallel printer that is out of paper still opens so that the write can tell why.
constexpr int kOpenFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_APPEND;

// True when `path` is `folder` or lies below it; both are resolved paths.
bool is_within(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

std::string resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result(real);
  std::free(real);
  return result;
}

timespec to_timespec(std::chrono::nanoseconds d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

std::string PosixPrinterPort::path_from_environment() {
  const char* path = std::getenv("CVRISK_PRINTER");
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(kDefaultPath);
}

PosixPrinterPort::PosixPrinterPort(const PosixSignals& signals, std::string path,
                                   std::chrono::milliseconds byte_timeout,
                                   std::string device_folder)
    : signals_(signals),
      path_(std::move(path)),
      byte_timeout_(byte_timeout),
      device_folder_(std::move(device_folder)) {}

PosixPrinterPort::~PosixPrinterPort() {
  if (have_timer_) {
    timer_delete(timer_);
    release_alarm_handler();
  }
  if (fd_ >= 0) close(fd_);  // also releases a lock still held
}

bool PosixPrinterPort::end_requested() const { return signals_.end_requested(); }

PrinterReply PosixPrinterPort::send(std::uint8_t byte) {
  if (fd_ < 0 && !open_printer()) {
    return end_requested() ? kRunMustEnd : PrinterReply{kPrinterTimeout, false};
  }
  if (lock_each_copy_ && !locked_) {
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
  return {};
}

bool PosixPrinterPort::open_printer() {
  fd_ = open_path();
  if (fd_ < 0) return false;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) fatal_error("fcntl");
  struct stat status {};
  lock_each_copy_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);

  sigevent event{};
  // The process has one thread, so a signal to the process interrupts its write.
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  // Without a timer the writes still work; they just wait as long as the device lets them.
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0) {
    have_timer_ = true;
    hold_alarm_handler();
  }
  return true;
}

int PosixPrinterPort::open_path() const {
  // Two rounds: a file that another run created between our open and our create is opened
  // in the second; a dangling symlink fails both.
  for (int round = 0; round < 2; ++round) {
    int fd = -1;
    do {
      fd = open(path_.c_str(), kOpenFlags);
    } while (fd < 0 && errno == EINTR && !end_requested());
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = create_missing();
    if (fd >= 0 || errno != EEXIST) return fd;
  }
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

void PosixPrinterPort::arm_timer(bool on) {
  if (!have_timer_) return;
  itimerspec schedule{};
  if (on) {
    schedule.it_value = to_timespec(std::min<std::chrono::nanoseconds>(kTick, byte_timeout_));
    schedule.it_interval = to_timespec(kTick);
  }
  if (timer_settime(timer_, 0, &schedule, nullptr) != 0) fatal_error("timer_settime");
}

// `call` returns a negative value and sets errno on failure. The tick, the break key or a
// resize interrupt it; it is wanted still, unless the time is up or the run must end.
template <typename Call>
PosixPrinterPort::Attempt PosixPrinterPort::retry_until_deadline(Call call) {
  const auto deadline = std::chrono::steady_clock::now() + byte_timeout_;
  Attempt attempt;
  arm_timer(true);
  for (;;) {
    attempt.result = call();
    attempt.error = errno;
    if (attempt.result >= 0 || attempt.error != EINTR) break;
    if (end_requested()) {
      attempt.end = Attempt::End::EndRequested;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      attempt.end = Attempt::End::TimedOut;
      break;
    }
  }
  arm_timer(false);
  return attempt;
}

PrinterReply PosixPrinterPort::lock_copy() {
  const Attempt attempt =
      retry_until_deadline([&] { return static_cast<long>(flock(fd_, LOCK_EX)); });
  if (attempt.end == Attempt::End::EndRequested) return kRunMustEnd;
  // Held too long by another run, or a file that cannot be locked: no copy without the lock.
  if (attempt.end == Attempt::End::TimedOut || attempt.result < 0) {
    return {kPrinterTimeout, false};
  }
  locked_ = true;
  return {};
}

PrinterReply PosixPrinterPort::write_byte(std::uint8_t byte) {
  const Attempt attempt =
      retry_until_deadline([&] { return static_cast<long>(write(fd_, &byte, 1)); });
  switch (attempt.end) {
    case Attempt::End::EndRequested:
      return kRunMustEnd;
    case Attempt::End::TimedOut:
      return {status_after_timeout(), false};
    case Attempt::End::Returned:
      break;
  }
  if (attempt.result == 1) return {};
  return {attempt.result == 0 ? kPrinterIoError : status_for_errno(attempt.error), false};
}

std::uint8_t PosixPrinterPort::status_after_timeout() const {
  // A parallel or USB printer can say why it stopped taking bytes; anything else just did
  // not answer in time.
  int lines = 0;
  if (ioctl(fd_, LPGETSTATUS, &lines) != 0) return kPrinterTimeout;
  if (lines & LP_POUTPA) return kPrinterOutOfPaper;
  // Select is active high, error is active low.
  if (!(lines & LP_PSELECD) || !(lines & LP_PERRORP)) return kPrinterIoError;
  return kPrinterTimeout;
}

}  // namespace cvrisk
