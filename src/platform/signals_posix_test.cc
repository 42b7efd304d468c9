#include "platform/signals_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>

namespace cvrisk {
namespace {

// Runs `body` in a forked child, whose exit status it gives: dispositions and masks set there
// cannot leak into the other tests.
int status_of_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

TEST(PosixSignals, AMaskInheritedFromTheParentDoesNotHoldBackTheBreakOrTheEnd) {
  const int status = status_of_child([] {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) {
      sigaddset(&blocked, s);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    PosixSignals signals;
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGWINCH);
    return signals.break_requested() && signals.end_requested() && signals.take_resize() ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With SIGXFSZ ignored, the write past the limit fails with EFBIG, which the printer can
// report, instead of ending the process.
TEST(PosixSignals, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProcess) {
  const int status = status_of_child([] {
    PosixSignals signals;
    char path[] = "/tmp/cvrisk-fsize-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 2;
    unlink(path);
    const rlimit limit{512, 512};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const char block[1024] = {};
    if (write(fd, block, sizeof block) != 512) return 4;
    return write(fd, block, sizeof block) < 0 && errno == EFBIG ? 0 : 5;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A signal that the parent had ignored (nohup and the like) stays ignored, while the handlers
// are in place and after.
TEST(PosixSignals, ASignalInheritedAsIgnoredStaysIgnored) {
  for (const int ignored : {SIGUSR1, SIGRTMIN + 3}) {
    const int status = status_of_child([ignored] {
      signal(ignored, SIG_IGN);
      {
        PosixSignals signals;
        raise(ignored);
      }
      raise(ignored);
      struct sigaction after {};
      sigaction(ignored, nullptr, &after);
      return after.sa_handler == SIG_IGN ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "signal " << ignored << ", status " << status;
  }
}

void own_handler(int) {}

// What was there before is put back whole: a handler of the process's own with its flags and
// mask (as a sanitizer's or a test's would be), and the default elsewhere.
TEST(PosixSignals, TheDispositionsFromBeforeComeBackWhole) {
  const int status = status_of_child([] {
    struct sigaction own {};
    own.sa_handler = own_handler;
    own.sa_flags = SA_RESTART;
    sigaddset(&own.sa_mask, SIGALRM);
    sigaction(SIGUSR2, &own, nullptr);
    sigaction(SIGSEGV, &own, nullptr);
    const int numbers[] = {SIGUSR2, SIGSEGV,      SIGTERM, SIGHUP, SIGWINCH,
                           SIGUSR1, SIGRTMIN + 1, SIGBUS,  SIGFPE};
    struct sigaction before[std::size(numbers)]{};
    for (std::size_t at = 0; at < std::size(numbers); ++at) {
      sigaction(numbers[at], nullptr, &before[at]);
    }
    { PosixSignals signals; }
    // The C library adds a flag of its own to whatever it installs.
    const int kAsked =
        static_cast<int>(SA_RESTART | SA_ONSTACK | SA_SIGINFO | SA_RESETHAND | SA_NODEFER);
    int failures = 0;
    for (std::size_t at = 0; at < std::size(numbers); ++at) {
      struct sigaction after {};
      sigaction(numbers[at], nullptr, &after);
      failures += after.sa_handler != before[at].sa_handler ||
                  (after.sa_flags & kAsked) != (before[at].sa_flags & kAsked) ||
                  sigismember(&after.sa_mask, SIGALRM) != sigismember(&before[at].sa_mask, SIGALRM);
    }
    return failures;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A parent that ignores SIGCHLD would make every child's exit status vanish: a print command
// that succeeded could not be told from one that failed.
TEST(PosixSignals, AnIgnoredChildSignalGetsItsDefaultBackSoExitStatusesCanBeWaitedFor) {
  const int status = status_of_child([] {
    signal(SIGCHLD, SIG_IGN);
    PosixSignals signals;
    const pid_t child = fork();
    if (child == 0) _exit(7);
    int child_status = 0;
    if (waitpid(child, &child_status, 0) != child) return 1;
    return WIFEXITED(child_status) && WEXITSTATUS(child_status) == 7 ? 0 : 2;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace cvrisk
