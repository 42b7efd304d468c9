#include "pty_child_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace cvrisk::web {
namespace {

[[noreturn]] void fail(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

// In the child between fork and exec: the gateway has one thread, so any call is safe here,
// but the child's own stdio buffers must not be flushed twice.
[[noreturn]] void child_fail(const char* what) {
  const int error = errno;
  constexpr std::string_view kPrefix = "cvrisk-web: cannot start cvrisk: ";
  (void)!write(STDERR_FILENO, kPrefix.data(), kPrefix.size());
  (void)!write(STDERR_FILENO, what, std::char_traits<char>::length(what));
  const char* reason = strerror(error);
  (void)!write(STDERR_FILENO, ": ", 2);
  (void)!write(STDERR_FILENO, reason, std::char_traits<char>::length(reason));
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(127);
}

// Settings that would make cvrisk draw for another terminal or write plain lines.
constexpr std::string_view kDropped[] = {
    "TERM=", "CVRISK_PRINTER=", "ACCESSIBLE=", "COLUMNS=", "LINES=", "TERMINFO=", "TERMINFO_DIRS="};

}  // namespace

std::vector<std::string> session_environment(const std::vector<std::string>& inherited,
                                             const std::string& printer) {
  std::vector<std::string> environment;
  for (const std::string& entry : inherited) {
    bool dropped = false;
    for (const std::string_view prefix : kDropped) dropped = dropped || entry.starts_with(prefix);
    if (!dropped) environment.push_back(entry);
  }
  environment.emplace_back("TERM=xterm-256color");
  environment.push_back("CVRISK_PRINTER=" + printer);
  return environment;
}

PtyChild start_in_pty(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& environment) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) fail("posix_openpt");
  std::array<char, 64> slave_name{};
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name.data(), slave_name.size()) != 0) {
    const int error = errno;
    close(master);
    errno = error;
    fail("ptsname");
  }
  const winsize size{kRows, kColumns, 0, 0};
  if (ioctl(master, TIOCSWINSZ, &size) != 0) {
    const int error = errno;
    close(master);
    errno = error;
    fail("TIOCSWINSZ");
  }

  // Everything the child needs is made before fork.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const long open_files = sysconf(_SC_OPEN_MAX);

  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(master);
    errno = error;
    fail("fork");
  }
  if (pid == 0) {
    // The gateway's handlers and mask are not the program's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
      ::signal(signal, SIG_DFL);
    }
    if (setsid() < 0) child_fail("setsid");
    const int slave = open(slave_name.data(), O_RDWR);
    if (slave < 0) child_fail("open the pty");
    if (ioctl(slave, TIOCSCTTY, 0) != 0) child_fail("TIOCSCTTY");
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) child_fail("dup2");
    // The gateway's sockets must not stay open in a run: a kernel without close_range gets
    // each descriptor closed in turn.
    if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
      for (long fd = STDERR_FILENO + 1; fd < open_files; ++fd) close(static_cast<int>(fd));
    }
    if (chdir(folder.c_str()) != 0) child_fail("chdir");
    execve(program.c_str(), argv.data(), envp.data());
    child_fail(program.c_str());
  }
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  return {master, pid};
}

}  // namespace cvrisk::web
