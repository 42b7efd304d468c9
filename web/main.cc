// cvrisk-web: the cvrisk questionnaire in a web browser, one cvrisk per tab on its own pty.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "gateway_linux.h"
#include "gateway_options.h"
#include "pty_child_linux.h"
#include "routes.h"

namespace {

using cvrisk::web::GatewayOptions;
using cvrisk::web::GatewaySetup;
namespace fs = std::filesystem;

// Builds the line first and sends it with one write, past the stdio buffers. Handing back the
// status lets callers report and leave in one statement.
int fail(int status, const std::string& line) {
  const std::string text = "cvrisk-web: " + line + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  return status;
}

// Has to be called before anything else that may change errno, such as close.
std::string reason() { return std::strerror(errno); }

// The folder of this program's own file, for what is installed beside it.
fs::path own_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  // Without a readable link the search falls back to the current folder.
  return error ? fs::path(".") : self.parent_path();
}

// The listening socket, bound before the user is changed so that a low port can be had.
int listen_on(const GatewayOptions& options, bool& ipv6, std::string& error) {
  // sockaddr_storage is big enough and aligned for both address families, so one buffer serves
  // either view.
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  const auto port = htons(static_cast<std::uint16_t>(options.port));
  // inet_pton returns 1 only for a numeric address, so a host name such as localhost matches
  // neither branch and is refused.
  if (inet_pton(AF_INET, options.listen.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    length = sizeof *v4;
    ipv6 = false;
  } else if (inet_pton(AF_INET6, options.listen.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    length = sizeof *v6;
    ipv6 = true;
  } else {
    error = "--listen takes an IPv4 or IPv6 address, not '" + options.listen + "'";
    return -1;
  }
  // Close-on-exec keeps the listening socket from passing into a program the gateway starts.
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + reason();
    return -1;
  }
  const int on = 1;
  // Lets a restarted gateway bind its port again while connections of the previous run still
  // linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    // The message is made before close, which could replace the errno of bind or listen.
    error = "cannot listen on " + options.listen + " port " + std::to_string(options.port) + ": " +
            reason();
    close(fd);
    return -1;
  }
  return fd;
}

std::string listening_url(int fd, bool ipv6) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  if (ipv6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
    return "http://[" + std::string(text) + "]:" + std::to_string(port) + "/";
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  port = ntohs(v4->sin_port);
  return "http://" + std::string(text) + ":" + std::to_string(port) + "/";
}

// Becomes `user` for good: its groups, then its group, then itself.
bool become(const std::string& user, std::string& error) {
  const passwd* entry = getpwnam(user.c_str());
  if (entry == nullptr) {
    error = "--user: no user named '" + user + "'";
    return false;
  }
  // Both ids are copied at once, since getpwnam returns storage that a later user lookup may
  // overwrite.
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  // Already that user, so there is nothing to change; an ordinary user would be refused by
  // initgroups anyway.
  if (getuid() == uid && geteuid() == uid) return true;
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    error = "cannot become user '" + user + "': " + reason();
    return false;
  }
  // Tries to get root back, which has to fail after a complete change. User id 0 is left out, as
  // there it would rightly succeed.
  if (uid != 0 && setuid(0) == 0) {
    error = "cannot drop root for user '" + user + "'";
    return false;
  }
  return true;
}

// Each session holds a socket and a pty; a shell's usual 1024 open files would cap the sessions
// near 500 below what --max-sessions asks for.
void allow_open_files_for(unsigned sessions) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Three descriptors a session plus 64 for the rest: the default 50 sessions need 214, and 500
  // need 1564.
  const rlim_t needed = rlim_t{sessions} * 3 + 64;
  if (limit.rlim_cur >= needed) return;
  // Raising the soft limit up to the hard one needs no privilege, so this works after become.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < needed) {
    // Only a note, so the returned status is dropped and the start goes on. A limit of 1024 gives
    // (1024 - 64) / 3, about 320 sessions; the check for 64 keeps the unsigned subtraction from
    // wrapping.
    fail(0, "note: open files are limited to " + std::to_string(limit.rlim_cur) +
                ", enough for about " +
                std::to_string(limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 3 : 0) + " sessions");
  }
}

// An empty file counts as read and leaves bytes empty; false for one that cannot be opened.
bool read_whole(const fs::path& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  return !file.bad();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Skips the program name, and passes an empty span even when argc is 0.
  const auto answer = cvrisk::web::parse_options(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  std::fputs(answer.out.c_str(), stdout);
  std::fputs(answer.err.c_str(), stderr);
  // Help and version leave here with status 0, wrong arguments with 2; the text not in use is
  // empty and prints nothing.
  if (!answer.run) return answer.exit_status;
  const GatewayOptions& options = answer.options;

  if (geteuid() == 0 && options.user.empty()) {
    return fail(2, "refusing to run as root; name the user to run as with --user NAME");
  }
  bool ipv6 = false;
  std::string error;
  // Comes before become, since binding a port below 1024 usually needs root.
  const int listening = listen_on(options, ipv6, error);
  if (listening < 0) return fail(1, error);

  // The page is read while still the starting user, whose checkout or prefix holds it.
  GatewaySetup setup;
  setup.options = options;
  const fs::path folder = own_folder();
  fs::path files = options.files;
  if (files.empty()) {
    files = folder / "cvrisk-web-page";
    // The build folder's page wins over the installed one. Neither is checked further here: a
    // wrong folder shows up as the first page file that cannot be read.
    if (!fs::is_directory(files)) files = folder / "../share/cvrisk-web";
  }
  for (const cvrisk::web::PageFile& file : cvrisk::web::page_files()) {
    std::string bytes;
    if (!read_whole(files / file.path, bytes)) {
      return fail(1, "the page file " + (files / file.path).lexically_normal().string() +
                         " is missing; name the page's folder with --files");
    }
    setup.files[std::string(file.url)] = std::move(bytes);
  }
  if (!options.user.empty() && !become(options.user, error)) return fail(2, error);
  allow_open_files_for(options.max_sessions);
  setup.cvrisk = options.cvrisk.empty() ? (folder / "cvrisk").string() : options.cvrisk;
  // Checked after become, so the answer holds for the user that the sessions will run as.
  if (access(setup.cvrisk.c_str(), X_OK) != 0) {
    return fail(1, "cannot run " + setup.cvrisk + ": " + reason() + "; name it with --cvrisk");
  }
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  // The environment is worked out once, and session_environment replaces any inherited TERM and
  // CVRISK_PRINTER with the gateway's own.
  setup.environment = cvrisk::web::session_environment(
      inherited, cvrisk::web::printer_setting(options.print_command));

  // A browser that goes away mid-write must not end the gateway.
  signal(SIGPIPE, SIG_IGN);
  setup.url = listening_url(listening, ipv6);
  return cvrisk::web::serve(listening, ipv6, setup);
}
