#include "platform/printer_port_posix.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "console/run_error.h"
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
  sigaction(SIGALRM, &action, &saved_alarm_action);
}

void release_alarm_handler() {
  if (--ports_with_handler > 0) return;
  sigaction(SIGALRM, &saved_alarm_action, nullptr);
}

// Write errors as the three statuses of a PC printer.
std::uint8_t status_for_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return kPrinterOutOfPaper;
    case EAGAIN:
    case EBUSY:
    case ETIMEDOUT:
      return kPrinterTimeout;
    default:  // EIO, EPIPE, ENODEV, EFBIG, EROFS and whatever else
      return kPrinterIoError;
  }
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

PosixPrinterPort::PosixPrinterPort(std::string path, std::chrono::milliseconds byte_timeout)
    : path_(std::move(path)), byte_timeout_(byte_timeout) {}

PosixPrinterPort::~PosixPrinterPort() {
  if (have_timer_) {
    timer_delete(timer_);
    release_alarm_handler();
  }
  if (fd_ >= 0) close(fd_);
}

std::uint8_t PosixPrinterPort::send(std::uint8_t byte) {
  if (failure_ != 0) return failure_;
  if (fd_ < 0 && !open_printer()) return failure_ = kPrinterTimeout;
  return failure_ = write_byte(byte);
}

bool PosixPrinterPort::open_printer() {
  // Non-blocking for the open only: a FIFO without a reader fails at once instead of
  // hanging, and a parallel printer that is out of paper still opens so that the write can
  // tell why. A missing file is created, but never under /dev: there a missing device means
  // that there is no printer, not a file to print into.
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_APPEND;
  if (path_.rfind("/dev/", 0) != 0) flags |= O_CREAT;
  do {
    fd_ = open(path_.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR && !posix_signals::end_requested());
  if (fd_ < 0) {
    if (posix_signals::end_requested()) throw UserBreak();
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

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

void PosixPrinterPort::arm_timer(bool on) {
  if (!have_timer_) return;
  itimerspec schedule{};
  if (on) {
    schedule.it_value = to_timespec(std::min<std::chrono::nanoseconds>(kTick, byte_timeout_));
    schedule.it_interval = to_timespec(kTick);
  }
  timer_settime(timer_, 0, &schedule, nullptr);
}

std::uint8_t PosixPrinterPort::write_byte(std::uint8_t byte) {
  const auto deadline = std::chrono::steady_clock::now() + byte_timeout_;
  arm_timer(true);
  for (;;) {
    const ssize_t written = write(fd_, &byte, 1);
    const int error = errno;
    if (written == 1) break;
    if (written < 0 && error == EINTR) {
      if (posix_signals::end_requested()) {
        arm_timer(false);
        throw UserBreak();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        arm_timer(false);
        return status_after_timeout();
      }
      continue;  // the tick, the break key or a resize: the byte is still wanted
    }
    arm_timer(false);
    return written == 0 ? kPrinterIoError : status_for_errno(error);
  }
  arm_timer(false);
  return 0;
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
