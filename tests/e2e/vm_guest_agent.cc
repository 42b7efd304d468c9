// The guest side of the Linux console test, started by the VM's /init as process 1: runs the
// program on tty1 (the VGA console) as its controlling terminal with TERM=linux, sends the test
// what /dev/vcsa1 holds each time the console changes, then the program's exit status, and
// powers the VM off.
// Usage: vm_guest_agent PROGRAM
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "e2e/vm_link.h"

namespace {

namespace vm_link = cvrisk::e2e::vm_link;

int link_fd = -1;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(link_fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(char kind, std::string_view payload) {
  std::string frame(1, kind);
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((size >> shift) & 0xff);
  frame += payload;
  write_all(frame);
}

// Process 1 must not exit: that would panic the kernel before the message is out.
[[noreturn]] void fail(std::string_view what) {
  send(vm_link::kFailure, std::string(what) + ": " + std::strerror(errno));
  ::tcdrain(link_fd);
  for (;;) ::pause();
}

[[noreturn]] void run_program(const char* program) {
  ::setsid();
  // The first terminal that a session leader opens becomes its controlling terminal.
  const int tty = ::open("/dev/tty1", O_RDWR);
  if (tty < 0) _exit(126);
  ::ioctl(tty, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
  if (tty > 2) ::close(tty);
  char term[] = "TERM=linux";
  char home[] = "HOME=/";
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {term, home, path, nullptr};
  char* arguments[] = {const_cast<char*>(program), nullptr};
  ::execve(program, arguments, environment);
  _exit(127);
}

// One read gives a consistent picture: the console is locked while it is copied.
std::string read_screen(int vcsa) {
  std::string bytes(65536, '\0');
  const ssize_t n = ::pread(vcsa, bytes.data(), bytes.size(), 0);
  if (n < 0) fail("read /dev/vcsa1");
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  link_fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link_fd < 0) return 1;
  termios modes{};
  if (::tcgetattr(link_fd, &modes) == 0) {
    ::cfmakeraw(&modes);
    ::tcsetattr(link_fd, TCSANOW, &modes);
  }
  send(vm_link::kHello, vm_link::kHelloText);

  const int vcsa = ::open("/dev/vcsa1", O_RDONLY | O_CLOEXEC);
  if (vcsa < 0) fail("open /dev/vcsa1");
  // The first poll subscribes to the console's changes; only those after it are told.
  pollfd subscribe{vcsa, POLLPRI, 0};
  ::poll(&subscribe, 1, 0);

  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) run_program(argv[1]);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) fail("pidfd_open");

  std::string last;
  auto send_if_changed = [&] {
    std::string now = read_screen(vcsa);
    if (now == last) return;
    send(vm_link::kScreen, now);
    last = std::move(now);
  };
  for (;;) {
    send_if_changed();
    pollfd fds[2] = {{vcsa, POLLPRI, 0}, {pidfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[1].revents != 0) break;
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) fail("waitpid");
  send_if_changed();
  std::string payload;
  const auto bits = static_cast<std::uint32_t>(status);
  for (int shift = 0; shift < 32; shift += 8) payload += static_cast<char>((bits >> shift) & 0xff);
  send(vm_link::kExit, payload);
  ::tcdrain(link_fd);
  ::reboot(RB_POWER_OFF);
  for (;;) ::pause();
}
