/*
 * Runs cvrisk on the Linux text console of a QEMU machine, so that a test can press keys on an
 * emulated keyboard and read the characters and attributes on the screen. boot() must come first:
 * it packs an initramfs, forks QEMU and waits for the guest agent's hello. Keys go out as QMP
 * commands; screens and the program's exit status come back as frames over a serial line. Whatever
 * waits does so through pump(), which polls both pipes and QEMU's pidfd and stores what arrived,
 * so the screen that the accessors read changes only inside a call that pumps.
 */
#include "e2e/vm_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/vm_initramfs.h"
#include "e2e/vm_link.h"

namespace cvrisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the guest to take the press as a key, short enough for long answers.
constexpr int kKeyHoldMs = 10;
// Counted anew for each command, so the reply to qmp_capabilities has ten seconds even when boot()
// is given a shorter timeout.
constexpr milliseconds kQmpTimeout{10000};

// The kernel's own messages go to the second serial port, so that nothing but the agent writes
// on the first one, nor on tty1.
constexpr std::string_view kKernelCommandLine =
    "console=ttyS1 rdinit=/init panic=-1 consoleblank=0";

// The exec puts the agent in the shell's place as process 1. If it ends, the kernel panics,
// panic=-1 reboots at once, and QEMU's -no-reboot turns that into an exit, which pump() sees. The
// applet is an argument of busybox because the archive holds no link named mount.
constexpr std::string_view kInit =
    "#!/bin/busybox sh\n"
    "/bin/busybox mount -t devtmpfs devtmpfs /dev\n"
    "/bin/busybox mount -t proc proc /proc\n"
    "exec /bin/vm_guest_agent /usr/bin/cvrisk\n";

int remaining_ms(Clock::time_point deadline) {
  // poll() takes a negative timeout as no limit, so a deadline that has passed must give 0. The
  // cast drops fractions: with 0.9 ms left the result is 0 too, and poll() looks once without
  // waiting.
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The descriptor becomes readable when the process ends, which lets a single poll() watch QEMU
// beside its pipes.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Needs at least four bytes. The bytes 02 01 00 00 give 0x02 | 0x01 << 8 = 258. The cast through
// unsigned char keeps a byte such as 0xf0 from being sign-extended over the higher bytes.
std::uint32_t little_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

// The exact bytes that take_frames() searches for: the kind, the length in four bytes with the
// lowest first, then the text. A length of 5 would be written 05 00 00 00, the order that
// little_endian() reads.
std::string hello_frame() {
  std::string frame(1, vm_link::kHello);
  const auto size = static_cast<std::uint32_t>(vm_link::kHelloText.size());
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((size >> shift) & 0xff);
  frame += vm_link::kHelloText;
  return frame;
}

// The first path of the list wins. An empty result means that none exists, which write_initramfs()
// reports as a failure.
std::string first_existing(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (file_exists(path)) return path;
  }
  return {};
}

// Debian's kernel image that `make vm-kernel` unpacked.
std::string kernel_image() {
  // With the error code given, a missing folder yields an empty range instead of an exception, and
  // start_qemu() can name the make target that fills it. With several kernels there, the
  // directory's own order decides which is taken.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(CVRISK_VM_KERNEL_DIR "/boot", error)) {
    if (entry.path().filename().string().starts_with("vmlinuz-")) return entry.path();
  }
  return {};
}

// The files that the dynamic loader maps for `binary`, as ldd names them.
::testing::AssertionResult add_libraries(const std::string& binary,
                                         std::set<std::string>& libraries) {
  PlainRun run = run_command({"ldd", binary});
  // Looked at before the exit status, because ldd may end with an error for a static binary, which
  // simply has no libraries to add.
  if (run.out.find("statically linked") != std::string::npos ||
      run.err.find("not a dynamic executable") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  if (!run.end.exited_with(0)) {
    return ::testing::AssertionFailure() << "ldd " << binary << ": " << run.end.describe() << "\n"
                                         << run.err;
  }
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" or "/lib64/ld-linux... (0x...)";
    // the vDSO has no file.
    if (line.find("not found") != std::string::npos) {
      // Caught here, the missing library is named in the test's output; in the guest the loader
      // would only fail to start the program.
      return ::testing::AssertionFailure() << "ldd " << binary << ": " << line;
    }
    auto arrow = line.find("=> ");
    // For "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" the path starts three characters
    // after the arrow; a line without an arrow starts at its first slash. The vDSO line has
    // neither and is passed over. The cut before " (" leaves the bare path.
    auto start = arrow != std::string::npos ? arrow + 3 : line.find('/');
    if (start == std::string::npos || start >= line.size() || line[start] != '/') continue;
    libraries.insert(line.substr(start, line.find(" (", start) - start));
  }
  return ::testing::AssertionSuccess();
}

// busybox-static for /init, the agent, the program with every library that ldd names for them,
// and the terminfo entry of the Linux console.
::testing::AssertionResult write_initramfs(const std::string& binary, const std::string& path) {
  const std::string busybox = first_existing({"/bin/busybox", "/usr/bin/busybox"});
  const std::string terminfo = first_existing(
      {"/etc/terminfo/l/linux", "/lib/terminfo/l/linux", "/usr/share/terminfo/l/linux"});
  if (busybox.empty()) return ::testing::AssertionFailure() << "no busybox: make test-deps";
  if (terminfo.empty()) return ::testing::AssertionFailure() << "no terminfo entry for linux";

  Initramfs archive;
  archive.add_folder("proc");
  // Where the kernel opens init's standard input and output, before /dev is mounted.
  archive.add_char_device("dev/console", 5, 1);
  archive.add_file("init", kInit, 0755);
  const std::pair<std::string, std::string> programs[] = {{busybox, "bin/busybox"},
                                                          {CVRISK_VM_AGENT, "bin/vm_guest_agent"},
                                                          {binary, "usr/bin/cvrisk"}};
  // A set, since the programs may share libraries and each file should go into the archive once.
  std::set<std::string> libraries;
  for (const auto& [host, guest] : programs) {
    if (!file_exists(host)) return ::testing::AssertionFailure() << "missing " << host;
    archive.add_file(guest, read_file(host), 0755);
    if (auto r = add_libraries(host, libraries); !r) return r;
  }
  for (const auto& library : libraries) {
    // Names in the archive have no leading slash: /lib64/x becomes lib64/x. The guest so has each
    // library at the path where the host's loader found it.
    archive.add_file(std::string_view(library).substr(1), read_file(library), 0755);
  }
  archive.add_file(std::string_view(terminfo).substr(1), read_file(terminfo), 0644);

  std::ofstream out(path, std::ios::binary);
  out << archive.finish();
  // The stream buffers, so a full disk may show only at the flush. Without the check QEMU would
  // boot a truncated archive.
  if (!out.flush()) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

// A path inside a QEMU option, where a comma ends the value unless doubled.
std::string option_value(std::string_view text) {
  // The path /tmp/a,b becomes /tmp/a,,b. The arguments of -kernel and -initrd are whole paths, not
  // option lists, and go without this.
  std::string result;
  for (char c : text) {
    result += c;
    if (c == ',') result += ',';
  }
  return result;
}

std::string tail_of(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  // Counts one newline more than the lines wanted, because a log normally ends with one. For
  // "a\nb\nc\n" and one line, the first step finds the newline after c, the second the one after
  // b, and "c\n" is returned. A text with fewer lines comes back whole.
  for (std::size_t n = 0; n <= lines && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// QEMU's name of the keys that type `c` on a US keyboard; empty for one it cannot type.
std::vector<std::string> keys_for(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return {std::string(1, c)};
  // The keys of one list are held down together, so 'A' is shift with the key a.
  if (c >= 'A' && c <= 'Z') return {"shift", std::string(1, static_cast<char>(c - 'A' + 'a'))};
  struct Named {
    char character;
    std::vector<std::string> keys;
  };
  static const std::vector<Named> kNamed = {
      {' ', {"spc"}},
      {'\r', {"ret"}},
      {'\x1b', {"esc"}},
      {'\x7f', {"backspace"}},
      {'\x1c', {"ctrl", "backslash"}},
      {'.', {"dot"}},
      {',', {"comma"}},
      {'-', {"minus"}},
  };
  for (const auto& named : kNamed) {
    if (named.character == c) return named.keys;
  }
  // type() takes the empty list as a failure, so a character missing from the table stops the test
  // instead of being dropped.
  return {};
}

// Everything a non-blocking descriptor has to read now, onto the end of `bytes`.
void read_available(int fd, std::string& bytes) {
  // The descriptor must be non-blocking: the loop ends when read() fails with EAGAIN on a drained
  // pipe, and would hang there otherwise.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

ConsoleVm::ConsoleVm(std::string binary) : binary_(std::move(binary)) {}

ConsoleVm::~ConsoleVm() {
  // The test for a positive pid matters after a failed fork: kill(-1) would signal every process
  // the user may signal. With a status already stored the pid has been reaped and may belong to
  // another process.
  if (qemu_ > 0 && !qemu_status_) {
    ::kill(qemu_, SIGKILL);
    // Waits for the end, so QEMU is gone before the members, folder_ with its files among them,
    // are destroyed.
    reap_qemu(0);
  }
  for (int fd : {qemu_pidfd_, link_, qmp_in_, qmp_out_}) {
    if (fd >= 0) ::close(fd);
  }
}

::testing::AssertionResult ConsoleVm::boot(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (auto r = start_qemu(); !r) return r;
  // QMP accepts no other command until this one has been answered, so press() depends on it.
  if (auto r = qmp(R"({"execute":"qmp_capabilities"})"); !r) return r;
  // The machine runs from the start of QEMU, so the hello may already have been read while qmp()
  // was pumping; then the loop is not entered.
  while (!agent_started_) {
    if (auto reason = stopped_reason(); !reason.empty()) {
      return ::testing::AssertionFailure() << "the VM did not boot: " << reason << logs();
    }
    if (!pump(deadline)) {
      return ::testing::AssertionFailure() << "the VM did not start the guest agent within "
                                           << timeout.count() << " ms" << logs();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ConsoleVm::start_qemu() {
  const std::string kernel = kernel_image();
  if (kernel.empty()) {
    return ::testing::AssertionFailure()
           << "no kernel in " CVRISK_VM_KERNEL_DIR "/boot: `make vm-kernel` fetches Debian's";
  }
  const std::string initramfs = folder_.file("initramfs.cpio");
  if (auto r = write_initramfs(binary_, initramfs); !r) return r;
  // QEMU opens NAME.in and NAME.out of a pipe character device.
  for (const char* fifo : {"link.in", "link.out", "qmp.in", "qmp.out"}) {
    // The pipes must exist before QEMU starts, as it opens them by name and does not create them.
    if (::mkfifo(folder_.file(fifo).c_str(), 0600) != 0) {
      return ::testing::AssertionFailure() << "mkfifo " << fifo << ": " << std::strerror(errno);
    }
  }
  // Read and write: such an open waits for no other end, and never sees an end of file.
  auto open_fifo = [&](const char* name) {
    return ::open(folder_.file(name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  };
  // QEMU writes to the .out pipes and reads from the .in pipes. The test sends nothing to the
  // agent, so it leaves link.in unopened.
  link_ = open_fifo("link.out");
  qmp_in_ = open_fifo("qmp.in");
  qmp_out_ = open_fifo("qmp.out");
  if (link_ < 0 || qmp_in_ < 0 || qmp_out_ < 0) {
    return ::testing::AssertionFailure() << "open the VM's pipes: " << std::strerror(errno);
  }

  // clang-format off
  std::vector<std::string> command = {
      "qemu-system-x86_64", "-nodefaults", "-no-user-config",
      "-machine", "pc", "-accel", "tcg", "-m", "256M", "-no-reboot",
      // A VGA card, which the firmware leaves in text mode, and no window.
      "-vga", "std", "-display", "none",
      "-kernel", kernel, "-initrd", initramfs, "-append", std::string(kKernelCommandLine),
      // ttyS0 carries the agent's frames, ttyS1 the kernel's messages.
      "-chardev", "pipe,id=link,path=" + option_value(folder_.file("link")),
      "-serial", "chardev:link",
      "-chardev", "file,id=log,path=" + option_value(folder_.file("console.log")),
      "-serial", "chardev:log",
      "-chardev", "pipe,id=qmp,path=" + option_value(folder_.file("qmp")),
      "-mon", "chardev=qmp,mode=control",
  };
  // clang-format on
  std::vector<char*> argv;
  // The pointers refer to the strings in command, which must not change from here to the exec.
  // Building the array before the fork leaves the child with little more than system calls to
  // make.
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string log = folder_.file("qemu.log");
  const pid_t parent = ::getpid();

  qemu_ = ::fork();
  if (qemu_ < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (qemu_ == 0) {
    // QEMU goes with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died between fork() and prctl(), the signal was set too late to arrive. The
    // child then has another parent and leaves by itself.
    if (::getppid() != parent) _exit(125);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvp(argv[0], argv.data());
    // Reached only when execvp() fails, for instance because QEMU is not installed. The parent
    // learns of it through the pidfd, and stopped_reason() shows the status.
    _exit(127);
  }
  qemu_pidfd_ = open_pidfd(qemu_);
  if (qemu_pidfd_ < 0)
    return ::testing::AssertionFailure() << "pidfd_open: " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ConsoleVm::qmp(const std::string& command) {
  const std::string line = command + "\n";
  // A command is far smaller than the pipe's buffer.
  if (::write(qmp_in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return ::testing::AssertionFailure() << "write to QEMU's monitor: " << std::strerror(errno);
  }
  const auto deadline = Clock::now() + kQmpTimeout;
  for (;;) {
    // Lines already received are looked at before QEMU's end or the deadline counts, so a reply
    // that came together with the exit is still accepted. One command is outstanding at a time, so
    // the first return or error belongs to it.
    while (!qmp_lines_.empty()) {
      const std::string reply = std::move(qmp_lines_.front());
      qmp_lines_.pop_front();
      if (reply.starts_with(R"({"return")")) return ::testing::AssertionSuccess();
      if (reply.starts_with(R"({"error")")) {
        return ::testing::AssertionFailure() << "QEMU refused " << command << ": " << reply;
      }
      // The greeting and events.
    }
    if (qemu_status_) {
      return ::testing::AssertionFailure() << "QEMU ended before it answered " << command << logs();
    }
    if (!pump(deadline)) {
      return ::testing::AssertionFailure() << "QEMU did not answer " << command << logs();
    }
  }
}

::testing::AssertionResult ConsoleVm::press(const std::vector<std::string>& keys) {
  // For shift and a the list becomes {"type":"qcode","data":"shift"},{"type":"qcode","data":"a"}.
  // The names go in unescaped, so they must be plain QEMU key names.
  std::string list;
  for (const auto& key : keys) {
    if (!list.empty()) list += ",";
    list += R"({"type":"qcode","data":")" + key + R"("})";
  }
  return qmp(R"({"execute":"send-key","arguments":{"keys":[)" + list + R"(],"hold-time":)" +
             std::to_string(kKeyHoldMs) + "}}");
}

::testing::AssertionResult ConsoleVm::type(std::string_view text) {
  for (char c : text) {
    const auto keys = keys_for(c);
    if (keys.empty()) {
      return ::testing::AssertionFailure()
             << "no key types character " << static_cast<int>(static_cast<unsigned char>(c));
    }
    // Each key waits for QEMU's reply before the next is sent. After a failure the characters
    // before it have already been typed.
    if (auto r = press(keys); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// One step of waiting: false means that the deadline passed or poll() failed, true that the caller
// should check its condition again. After an interrupted poll() true comes back with nothing read,
// so callers must loop.
bool ConsoleVm::pump(Clock::time_point deadline) {
  pollfd fds[3] = {{link_, POLLIN, 0}, {qmp_out_, POLLIN, 0}, {qemu_pidfd_, POLLIN, 0}};
  // The pidfd of an ended process stays readable, so once the status is stored it is left out;
  // otherwise poll() would return at once each time. Its revents then keeps the 0 it was set to.
  const nfds_t count = qemu_status_ ? 2 : 3;
  const int ready = ::poll(fds, count, remaining_ms(deadline));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  if (fds[2].revents != 0) reap_qemu(0);
  // What QEMU wrote before it ended is still in the pipes.
  read_link();
  read_qmp();
  return true;
}

void ConsoleVm::read_link() {
  read_available(link_, link_bytes_);
  take_frames();
}

void ConsoleVm::read_qmp() {
  read_available(qmp_out_, qmp_bytes_);
  // Only complete lines are queued. If a read ends in the middle of a reply, the rest stays in
  // qmp_bytes_ until its newline comes.
  for (auto end = qmp_bytes_.find('\n'); end != std::string::npos; end = qmp_bytes_.find('\n')) {
    std::string line = qmp_bytes_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    qmp_lines_.push_back(std::move(line));
    qmp_bytes_.erase(0, end + 1);
  }
}

void ConsoleVm::take_frames() {
  if (!agent_started_) {
    static const std::string kHello = hello_frame();
    // Until the agent speaks, the line may carry other output, such as the firmware's. Everything
    // before the hello is dropped, since frames can be told apart only from a known start.
    const auto at = link_bytes_.find(kHello);
    if (at == std::string::npos) {
      // Keep what may be the start of the hello.
      if (link_bytes_.size() > kHello.size())
        link_bytes_.erase(0, link_bytes_.size() - kHello.size());
      return;
    }
    link_bytes_.erase(0, at + kHello.size());
    agent_started_ = true;
  }
  while (link_bytes_.size() >= vm_link::kHeaderSize) {
    const std::size_t size = little_endian(std::string_view(link_bytes_).substr(1, 4));
    // A partial frame stays in the buffer until later reads complete it; a large screen may take
    // several.
    if (link_bytes_.size() < vm_link::kHeaderSize + size) return;
    const std::string_view payload =
        std::string_view(link_bytes_).substr(vm_link::kHeaderSize, size);
    switch (link_bytes_[0]) {
      case vm_link::kScreen:
        take_screen(payload);
        break;
      case vm_link::kExit:
        end_ = decode_status(static_cast<int>(little_endian(payload)));
        break;
      case vm_link::kFailure:
        // The payload is a view into link_bytes_, so what is kept must be copied before the erase
        // below.
        agent_failure_ = payload;
        break;
      default:
        agent_failure_ = "a frame of unknown kind " + std::to_string(link_bytes_[0]);
        break;
    }
    link_bytes_.erase(0, vm_link::kHeaderSize + size);
  }
}

void ConsoleVm::take_screen(std::string_view vcsa) {
  if (vcsa.size() < 4) return;
  const int rows = static_cast<unsigned char>(vcsa[0]);
  const int columns = static_cast<unsigned char>(vcsa[1]);
  // Two bytes of at most 255 each, so the product fits an int. A screen of 25 rows and 80 columns
  // has 2000 cells and must be 4 + 2 * 2000 = 4004 bytes long.
  const auto cells = static_cast<std::size_t>(rows * columns);
  if (vcsa.size() != 4 + 2 * cells) {
    agent_failure_ = "a screen of " + std::to_string(vcsa.size()) + " bytes for " +
                     std::to_string(rows) + " rows of " + std::to_string(columns);
    return;
  }
  rows_ = rows;
  columns_ = columns;
  // The header holds the column before the row, both counted from 0; the rest of the class counts
  // from 1.
  cursor_column_ = static_cast<unsigned char>(vcsa[2]) + 1;
  cursor_row_ = static_cast<unsigned char>(vcsa[3]) + 1;
  characters_.resize(cells);
  attributes_.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    // Each cell is a character byte and then its attribute byte. On 80 columns, row 2, column 1 is
    // cell 80, at bytes 164 and 165.
    characters_[i] = vcsa[4 + 2 * i];
    attributes_[i] = vcsa[5 + 2 * i];
  }
}

void ConsoleVm::reap_qemu(int options) {
  int status = 0;
  // The status is stored only when waitpid() returns this pid. From then on it marks QEMU as
  // reaped, and nothing may signal or wait for the pid again.
  if (::waitpid(qemu_, &status, options) == qemu_) qemu_status_ = status;
}

std::string ConsoleVm::stopped_reason() const {
  if (!agent_failure_.empty()) return "the guest agent failed: " + agent_failure_;
  if (qemu_status_) return "QEMU ended (" + decode_status(*qemu_status_).describe() + ")";
  return {};
}

std::string ConsoleVm::logs() const {
  return "\n--- QEMU's messages:\n" + tail_of(read_file(folder_.file("qemu.log")), 20) +
         "\n--- the guest kernel's last messages:\n" +
         tail_of(read_file(folder_.file("console.log")), 30);
}

::testing::AssertionResult ConsoleVm::wait_for(const std::function<bool(const ConsoleVm&)>& ready,
                                               std::string_view what, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The condition comes first, so a screen that arrived in the same read as the program's exit
    // still counts. Before the first screen it is not called, and so need not handle an empty one.
    if (rows_ > 0 && ready(*this)) return ::testing::AssertionSuccess();
    if (end_.kind != ProcessEnd::Kind::Running) {
      return ::testing::AssertionFailure()
             << "cvrisk ended (" << end_.describe() << ") before " << what << "\n"
             << dump();
    }
    if (auto reason = stopped_reason(); !reason.empty()) {
      return ::testing::AssertionFailure() << reason << " while waiting for " << what << "\n"
                                           << dump() << logs();
    }
    if (!pump(deadline)) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " ms waiting for " << what << "\n"
             << dump();
    }
  }
}

::testing::AssertionResult ConsoleVm::wait_for_screen(const std::vector<std::string>& rows,
                                                      std::optional<InputPlace> cursor,
                                                      milliseconds timeout) {
  std::string what = "the expected screen";
  if (cursor) {
    what += " with the cursor at row " + std::to_string(cursor->row) + ", column " +
            std::to_string(cursor->column);
  }
  auto result = wait_for(
      [&](const ConsoleVm& vm) {
        // The rows are compared at full width, so the expected ones must be padded with spaces to
        // the number of columns.
        return vm.screen_rows() == rows && (!cursor || (vm.cursor_row() == cursor->row &&
                                                        vm.cursor_column() == cursor->column));
      },
      what, timeout);
  if (result) return result;
  result << "rows that differ, as expected:\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row below the last one on the console counts as different, so an expected screen that is
    // too tall shows its extra rows.
    if (static_cast<int>(i) >= rows_ || row_text(static_cast<int>(i) + 1) != rows[i]) {
      char number[24];
      std::snprintf(number, sizeof number, "%2zu", i + 1);
      result << number << "|" << rows[i] << "|\n";
    }
  }
  return result;
}

::testing::AssertionResult ConsoleVm::wait_for_text(int row, int column, std::string_view text,
                                                    milliseconds timeout) {
  return wait_for([&](const ConsoleVm& vm) { return vm.text_at(row, column, text); },
                  "\"" + std::string(text) + "\" at row " + std::to_string(row) + ", column " +
                      std::to_string(column),
                  timeout);
}

::testing::AssertionResult ConsoleVm::wait_for_cursor(int row, int column, milliseconds timeout) {
  return wait_for(
      [&](const ConsoleVm& vm) { return vm.cursor_row() == row && vm.cursor_column() == column; },
      "the cursor at row " + std::to_string(row) + ", column " + std::to_string(column), timeout);
}

ProcessEnd ConsoleVm::wait_exit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Also stops when the VM fails or time runs out. The result is then still Running, so the caller
  // must check it rather than take a return as an exit.
  while (end_.kind == ProcessEnd::Kind::Running && stopped_reason().empty() && pump(deadline)) {
  }
  return end_;
}

std::string ConsoleVm::row_text(int row) const {
  if (row < 1 || row > rows_) return {};
  // Rows lie one after another without separators: on 80 columns, row 2 starts at offset 80.
  return characters_.substr(static_cast<std::size_t>((row - 1) * columns_),
                            static_cast<std::size_t>(columns_));
}

std::vector<std::string> ConsoleVm::screen_rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) rows.push_back(row_text(row));
  return rows;
}

bool ConsoleVm::text_at(int row, int column, std::string_view text) const {
  const std::string line = row_text(row);
  const auto at = static_cast<std::size_t>(column - 1);
  // Column 0 would wrap to a huge offset, so the column is tested first. Text that would run past
  // the end of the row does not match, even if the next row continues it.
  return column >= 1 && at + text.size() <= line.size() && line.compare(at, text.size(), text) == 0;
}

std::uint8_t ConsoleVm::attribute(int row, int column) const {
  // No range check, unlike row_text(): the caller must stay within the screen. On 80 columns, row
  // 2, column 3 is cell 80 + 3 - 1 = 82.
  return static_cast<std::uint8_t>(
      attributes_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)]);
}

std::string ConsoleVm::dump() const {
  if (rows_ == 0) return "no screen came from the console\n";
  std::ostringstream out;
  out << "the console as read (" << columns_ << "x" << rows_ << "), cursor at row " << cursor_row_
      << ", column " << cursor_column_ << ":\n";
  for (int row = 1; row <= rows_; ++row) {
    std::string text = row_text(row);
    for (char& c : text) {
      // The screen holds raw bytes, and a control character among them could upset the terminal or
      // log that shows the failure.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    }
    char number[24];
    std::snprintf(number, sizeof number, "%2d", row);
    out << number << "|" << text << "|\n";
  }
  bool all_grey = true;
  for (int row = 1; row <= rows_; ++row) {
    // Neighbouring cells with the same attribute are reported as one run, and the next run starts
    // after its last column. Runs end with the row, and the usual light grey is left out to keep
    // the report short.
    for (int column = 1; column <= columns_;) {
      const std::uint8_t a = attribute(row, column);
      int last = column;
      while (last < columns_ && attribute(row, last + 1) == a) ++last;
      if (a != kLightGreyOnBlack) {
        char line[64];
        std::snprintf(line, sizeof line, "attribute %02x at row %d, columns %d-%d\n", a, row,
                      column, last);
        out << line;
        all_grey = false;
      }
      column = last + 1;
    }
  }
  if (all_grey) out << "every cell light grey on black (07)\n";
  return out.str();
}

}  // namespace cvrisk::e2e
