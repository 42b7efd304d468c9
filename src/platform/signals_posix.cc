#include "platform/signals_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/descriptors_posix.h"

namespace cvrisk {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const TerminalRestore*>::is_always_lock_free);

std::atomic<bool> break_flag{false};
std::atomic<bool> end_flag{false};
std::atomic<bool> resize_flag{false};
std::atomic<bool> continued_flag{false};
std::atomic<const TerminalRestore*> attached{nullptr};
int pipe_fds[2] = {-1, -1};

// The run's own signals; their handlers only set a flag.
constexpr int kFlagSignals[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGWINCH};
// Synchronous faults and the like: a stack of their own, so that a stack overflow still
// reaches the handler.
constexpr int kFaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};
// The rest of those whose default action ends the process, besides the real-time ones.
constexpr int kEndingSignals[] = {
    SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
// What must get through a mask inherited from the parent: the run's own signals, stop and
// continue, the background check on the terminal and the faults.
constexpr int kUnblocked[] = {SIGQUIT, SIGINT,  SIGTERM, SIGHUP,  SIGWINCH, SIGTSTP,
                              SIGCONT, SIGTTOU, SIGTTIN, SIGSEGV, SIGABRT,  SIGBUS,
                              SIGFPE,  SIGILL,  SIGSYS,  SIGTRAP};

// What each signal had before, put back by the destructor. After an exec a signal is at its
// default or ignored, with no flags and no mask, so a byte says it; only a handler of the
// process's own (a sanitizer's, a test's) needs its whole record, 152 bytes. A record for every
// signal would keep 10 KB in memory that a run never reads.
enum class Before : unsigned char { Kept, Default, Ignored, Recorded };
Before before[NSIG];
struct Recorded {
  int signal_number;
  struct sigaction action;
};
std::vector<Recorded>* recorded = nullptr;  // made when first needed, never freed

void remember(int signal_number, const struct sigaction& old) {
  Before& slot = before[signal_number];
  if (old.sa_flags == 0 && sigisemptyset(&old.sa_mask) == 1 &&
      (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN)) {
    slot = old.sa_handler == SIG_DFL ? Before::Default : Before::Ignored;
    return;
  }
  if (recorded == nullptr) recorded = new std::vector<Recorded>;
  recorded->push_back({signal_number, old});
  slot = Before::Recorded;
}

struct sigaction remembered(int signal_number) {
  struct sigaction action {};
  action.sa_handler = before[signal_number] == Before::Ignored ? SIG_IGN : SIG_DFL;
  if (before[signal_number] == Before::Recorded) {
    for (const Recorded& one : *recorded) {
      if (one.signal_number == signal_number) action = one.action;
    }
  }
  return action;
}

sigset_t saved_mask;
sigset_t stop_allowed;
struct sigaction stop_action;
alignas(16) char fault_stack[64 * 1024];
stack_t saved_stack;
bool exists = false;

void wake() {
  const int saved_errno = errno;
  const char byte = 0;
  // A full pipe already wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t n = write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

void on_flag_signal(int signal_number) {
  switch (signal_number) {
    case SIGQUIT:
    case SIGINT:
      break_flag.store(true);
      break;
    case SIGTERM:
    case SIGHUP:
      end_flag.store(true);
      break;
    case SIGWINCH:
      resize_flag.store(true);
      break;
    default:
      break;
  }
  wake();
}

// Put the terminal back, then die of the same signal: SA_RESETHAND has put back the default
// action, and the raised signal is delivered when the handler returns, at the latest. A fault
// that returns faults again, now with the default action.
void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (const TerminalRestore* restore = attached.load()) restore->at_end();
  errno = saved_errno;
  raise(signal_number);
}

void after_continue() {
  if (const TerminalRestore* restore = attached.load()) restore->after_continue();
  continued_flag.store(true);
  wake();
}

// The terminal is put back here, in the handler, rather than at the next look of the main
// loop: a stop must take effect even while the run waits for the printer.
void on_stop(int) {
  const int saved_errno = errno;
  if (const TerminalRestore* restore = attached.load()) restore->for_stop();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  if (sigaction(SIGTSTP, &default_action, nullptr) != 0) fatal_error("sigaction(SIGTSTP)");
  if (sigprocmask(SIG_UNBLOCK, &stop, nullptr) != 0) fatal_error("sigprocmask");
  // Stops here. In an orphaned process group the kernel drops the stop and the run goes on.
  raise(SIGTSTP);
  if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) fatal_error("sigprocmask");
  if (sigaction(SIGTSTP, &stop_action, nullptr) != 0) fatal_error("sigaction(SIGTSTP)");
  // SIGCONT is held back until this handler returns; its own handler then does the rest.
  sigset_t pending;
  if (sigpending(&pending) != 0) fatal_error("sigpending");
  if (sigismember(&pending, SIGCONT) != 1) after_continue();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  after_continue();
  errno = saved_errno;
}

void make_pipe() {
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) fatal_error("pipe2");
  for (int fd : pipe_fds) set_non_blocking(fd);
}

// "sigaction(SIGTERM)", "sigaction(SIGRTMIN+3)": the failed call with the signal it was for.
[[noreturn]] void sigaction_failed(int signal_number) {
  const int error = errno;
  std::string call = "sigaction(SIG";
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    call += "RTMIN+" + std::to_string(signal_number - SIGRTMIN);
  } else if (const char* name = sigabbrev_np(signal_number)) {
    call += name;
  } else {
    call = "sigaction(" + std::to_string(signal_number);
  }
  call += ")";
  errno = error;
  fatal_error(call.c_str());
}

// False when the environment keeps the signal for itself (a debugger or valgrind reserves
// a real-time one and refuses it with EINVAL): it is then left as it is.
bool install(int signal_number, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = flags;
  struct sigaction old {};
  if (sigaction(signal_number, &action, &old) != 0) {
    if (errno == EINVAL && signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return false;
    sigaction_failed(signal_number);
  }
  remember(signal_number, old);
  return true;
}

// A signal inherited as ignored stays ignored: the parent asked for that, and its default
// action would not end the process anyway. One call sets the handler and reads what it
// replaced, as some forty signals are installed so at every start; the caller blocks signals
// meanwhile, and an ignored one that came is dropped when the ignore is put back.
void install_unless_ignored(int signal_number, void (*handler)(int), int flags,
                            const sigset_t& mask) {
  if (!install(signal_number, handler, flags, mask)) return;
  const struct sigaction old = remembered(signal_number);
  if (old.sa_handler != SIG_IGN) return;
  if (sigaction(signal_number, &old, nullptr) != 0) sigaction_failed(signal_number);
  before[signal_number] = Before::Kept;
}

}  // namespace

PosixSignals::PosixSignals() {
  if (exists) std::abort();  // a programming error: the handlers have one set of flags
  exists = true;
  if (pipe_fds[0] < 0) make_pipe();

  sigset_t unblock;
  sigemptyset(&unblock);
  for (int signal_number : kUnblocked) sigaddset(&unblock, signal_number);
  if (sigprocmask(SIG_UNBLOCK, &unblock, &saved_mask) != 0) fatal_error("sigprocmask");
  if (sigprocmask(SIG_SETMASK, nullptr, &stop_allowed) != 0) fatal_error("sigprocmask");
  sigdelset(&stop_allowed, SIGTSTP);

  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  if (sigaltstack(&stack, &saved_stack) != 0) fatal_error("sigaltstack");

  sigset_t all;
  sigfillset(&all);
  sigset_t before_install;
  if (sigprocmask(SIG_BLOCK, &all, &before_install) != 0) fatal_error("sigprocmask");
  sigset_t none;
  sigemptyset(&none);
  for (int signal_number : kFlagSignals) install(signal_number, on_flag_signal, 0, none);
  // Exit statuses are lost to a process that ignores SIGCHLD; an ignore inherited from the
  // parent must not make every print command look failed.
  struct sigaction child {};
  if (sigaction(SIGCHLD, nullptr, &child) != 0) sigaction_failed(SIGCHLD);
  if (child.sa_handler == SIG_IGN) install(SIGCHLD, SIG_DFL, 0, none);
  for (int signal_number : kIgnoredSignals) install(signal_number, SIG_IGN, 0, none);
  const int ending_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
  for (int signal_number : kFaultSignals) {
    install(signal_number, on_ending_signal, ending_flags, none);
  }
  for (int signal_number : kEndingSignals) {
    install_unless_ignored(signal_number, on_ending_signal, ending_flags, none);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    install_unless_ignored(signal_number, on_ending_signal, ending_flags, none);
  }

  // A stop arriving while the handler of a continue runs waits for it, and the reverse.
  sigset_t stop_and_continue;
  sigemptyset(&stop_and_continue);
  sigaddset(&stop_and_continue, SIGTSTP);
  sigaddset(&stop_and_continue, SIGCONT);
  stop_action.sa_handler = on_stop;
  stop_action.sa_mask = stop_and_continue;
  stop_action.sa_flags = 0;
  // A continue needs no blocked call to return: the self-pipe wakes the poll.
  install(SIGCONT, on_continue, SA_RESTART, stop_and_continue);
  // Without job control the shell starts programs with the stop ignored; it stays so.
  install_unless_ignored(SIGTSTP, on_stop, 0, stop_and_continue);
  if (sigprocmask(SIG_SETMASK, &before_install, nullptr) != 0) fatal_error("sigprocmask");
}

PosixSignals::~PosixSignals() {
  attached.store(nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (before[signal_number] == Before::Kept) continue;
    const bool break_signal = signal_number == SIGINT || signal_number == SIGQUIT;
    const struct sigaction old = remembered(signal_number);
    if (sigaction(signal_number, break_signal ? &ignore : &old, nullptr) != 0) {
      sigaction_failed(signal_number);
    }
    before[signal_number] = Before::Kept;
  }
  if (recorded != nullptr) recorded->clear();
  if (sigaltstack(&saved_stack, nullptr) != 0) fatal_error("sigaltstack");
  if (sigprocmask(SIG_SETMASK, &saved_mask, nullptr) != 0) fatal_error("sigprocmask");
  break_flag.store(false);
  end_flag.store(false);
  resize_flag.store(false);
  continued_flag.store(false);
  drain();
  exists = false;
}

void PosixSignals::attach(const TerminalRestore* restore) { attached.store(restore); }

bool PosixSignals::break_requested() const { return break_flag.load(); }
void PosixSignals::clear_break() { break_flag.store(false); }
bool PosixSignals::end_requested() const { return end_flag.load(); }
bool PosixSignals::take_resize() { return resize_flag.exchange(false); }
bool PosixSignals::take_continued() { return continued_flag.exchange(false); }

int PosixSignals::wake_fd() const { return pipe_fds[0]; }

void PosixSignals::drain() {
  char buffer[64];
  while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

const sigset_t& PosixSignals::stop_allowed_mask() const { return stop_allowed; }

StopHold::StopHold() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  if (sigprocmask(SIG_BLOCK, &stop, &saved_) != 0) fatal_error("sigprocmask");
}

StopHold::~StopHold() {
  if (sigprocmask(SIG_SETMASK, &saved_, nullptr) != 0) fatal_error("sigprocmask");
}

namespace posix_signals {
void restore_terminal_at_end() {
  if (const TerminalRestore* restore = attached.load()) restore->at_end();
}
}  // namespace posix_signals

}  // namespace cvrisk
