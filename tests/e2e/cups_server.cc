/*
 * Runs a private cupsd as a child process for as long as a CupsServer object lives, and drives it
 * with the ordinary CUPS client programs. The constructor writes the configuration, spawns the
 * daemon and polls until it answers; the outcome is kept in started_, which running() reports,
 * since a constructor can return nothing. Each client call goes through run(), which points
 * CUPS_SERVER at the private socket. Queues need add_queue first, because it makes the folder
 * where the capture backend's files are later read back by job_titles, job_options and
 * wait_for_jobs.
 */
#include "e2e/cups_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace cvrisk::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Absolute paths, so the PATH of the test run has no say in which programs are used.
constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
constexpr const char* kCupsreject = "/usr/sbin/cupsreject";
constexpr const char* kLpstat = "/usr/bin/lpstat";
constexpr const char* kInstallHint =
    " (Debian packages cups-daemon and cups-client; make test installs them when run as root)";
constexpr milliseconds kStartTimeout{15000};
constexpr milliseconds kCommandTimeout{15000};
// cupsd runs jobs as this user when started as root; it refuses to run them as root.
constexpr const char* kJobUser = "lp";

// The stream closes on return, so the text is handed to the system before start() goes on to spawn
// the daemon that reads it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The last `lines` lines of a log.
std::string tail(const std::string& text, std::size_t lines) {
  // Walks back one newline at a time. It looks for one more than `lines`, because the newline that
  // ends the text counts too: for 2 lines of "a\nb\nc\n" it finds positions 5, 3 and 1 and returns
  // "b\nc\n".
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= lines; ++n) {
    // Must come before the search: at 0, `at - 1` would wrap round to the largest size and the
    // search would start again from the end.
    if (at == 0) return text;
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// Ends a process we started: SIGTERM, then SIGKILL if it lingers, and reaps it.
void stop_process(pid_t pid, milliseconds grace) {
  // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so a
  // pid that was never set must not get through.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  // With WNOHANG, 0 means the child is still running. Its pid (reaped just now) or -1 (no such
  // child) both end the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

CupsServer::CupsServer() : socket_(dir_.file("cups.sock")) {
  // The destructor does not run for a constructor that throws.
  try {
    started_ = start();
  } catch (...) {
    // At this point pid_ is -1 if nothing was spawned, and stop_process then does nothing.
    stop_process(pid_, milliseconds(5000));
    throw;
  }
}

// The body runs before the members are destroyed, so the daemon is gone before dir_, which holds
// its files, is.
CupsServer::~CupsServer() { stop_process(pid_, milliseconds(5000)); }

::testing::AssertionResult CupsServer::running() const { return started_; }

::testing::AssertionResult CupsServer::start() {
  for (const char* program : {kCupsd, kCupsExec, kLpadmin, kCupsreject, kLpstat}) {
    if (::access(program, X_OK) != 0) {
      return ::testing::AssertionFailure()
             << "cannot start a CUPS scheduler for the test: " << program << " is missing"
             << kInstallHint;
    }
  }
  // The path needs room for its terminating null: with Linux's 108 bytes of sun_path, 107
  // characters is the longest that passes.
  if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return ::testing::AssertionFailure() << "cannot start a CUPS scheduler for the test: the "
                                            "socket path "
                                         << socket_
                                         << " is too long; set TMPDIR to a shorter "
                                            "folder";
  }
  const fs::path root = dir_.path();
  const bool as_root = ::geteuid() == 0;
  const passwd* job_user = as_root ? ::getpwnam(kJobUser) : nullptr;
  if (as_root && job_user == nullptr) {
    return ::testing::AssertionFailure()
           << "cannot start a CUPS scheduler as root: there is no user " << kJobUser
           << " for its jobs (cupsd refuses to run them as root)";
  }

  std::error_code error;
  for (const char* sub : {"conf", "bin/backend", "bin/daemon", "bin/filter", "spool", "cache",
                          "state", "tmp", "log"}) {
    fs::create_directories(root / sub, error);
  }
  // A copy of the scheduler: a confinement profile attached to the system's cupsd would keep
  // it out of a private folder.
  fs::copy_file(kCupsd, root / "bin/cupsd", error);
  // ServerBin points into the private folder, so the scheduler looks for its helper programs
  // there; this one is linked in from the system.
  fs::create_symlink(kCupsExec, root / "bin/daemon/cups-exec", error);
  fs::copy_file(CVRISK_CAPTURE_BACKEND, root / "bin/backend/capture", error);
  if (error) {
    return ::testing::AssertionFailure() << "cannot prepare " << root << ": " << error.message();
  }
  // The jobs run as the job user: they must reach the backend and their folders.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root / "bin/backend/capture", fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);

  const std::string r = root.string();
  std::ostringstream files;
  // Only root can switch to another user, so without root these lines are left out and the daemon
  // keeps the user running the tests.
  if (as_root) files << "User " << kJobUser << "\nGroup " << kJobUser << "\n";
  files << "ServerRoot " << r << "/conf\nServerBin " << r << "/bin\nDataDir /usr/share/cups\n"
        << "RequestRoot " << r << "/spool\nCacheDir " << r << "/cache\nStateDir " << r
        << "/state\nTempDir " << r << "/tmp\nErrorLog " << r << "/log/error_log\nAccessLog " << r
        << "/log/access_log\nPageLog " << r << "/log/page_log\nPrintcap " << r << "/printcap\n";
  write_file(root / "conf/cups-files.conf", files.str());
  // Only the socket, nothing on the network, and anyone who can reach the socket may do
  // anything: it lives in the test's own folder.
  write_file(root / "conf/cupsd.conf",
             "Listen " + socket_ +
                 "\nLogLevel info\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\n"
                 "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                 "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                 "    Allow all\n  </Limit>\n</Policy>\n");

  const std::string program = r + "/bin/cupsd";
  const std::string conf = r + "/conf/cupsd.conf";
  const std::string files_conf = r + "/conf/cups-files.conf";
  const std::string output = r + "/log/cupsd-output";
  // argv wants writable char pointers, so each argument lives in a string that must outlast the
  // spawn call. The -f keeps cupsd in the foreground: if it went into the background, pid_ would
  // name a parent that had already exited.
  std::string arg0 = "cupsd", f = "-f", c = "-c", s = "-s";
  std::string conf_arg = conf, files_arg = files_conf;
  char* argv[] = {arg0.data(), f.data(),         c.data(), conf_arg.data(),
                  s.data(),    files_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open of descriptor 1, so that errors land in the same file as the output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The error comes back as the return value, not in errno.
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // After a failed spawn the value of pid_ is unspecified; -1 keeps the destructor from
    // signalling some other process.
    pid_ = -1;
    return ::testing::AssertionFailure() << "cannot start " << program << ": " << std::strerror(rc);
  }

  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused, so it must not be signalled later.
      pid_ = -1;
      return ::testing::AssertionFailure() << "the test's cupsd ended at once\n" << log();
    }
    // The cheap look for the socket comes first, so lpstat is not launched before there is
    // anything to connect to. A daemon that never answers keeps its pid_, and the destructor stops
    // it.
    if (fs::exists(socket_) && run({kLpstat, "-r"}).status == 0) {
      return ::testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return ::testing::AssertionFailure() << "the test's cupsd did not answer on " << socket_
                                       << " within " << kStartTimeout.count() << " ms\n"
                                       << log();
}

std::string CupsServer::log() const {
  return "cupsd's output:\n" + tail(read_file(dir_.file("log/cupsd-output")), 20) +
         "\nits error log:\n" + tail(read_file(dir_.file("log/error_log")), 30);
}

// The one place that names the folder: add_queue creates it and hands it to the backend, and
// files_of reads it.
std::string CupsServer::jobs_folder(const std::string& queue) const {
  return dir_.file("jobs-" + queue);
}

::testing::AssertionResult CupsServer::add_queue(const std::string& name) {
  if (!started_) return started_;
  const std::string folder = jobs_folder(name);
  // Fails if the folder exists, so a queue name can be added only once per server.
  if (::mkdir(folder.c_str(), 0755) != 0) {
    return ::testing::AssertionFailure() << "mkdir " << folder << ": " << std::strerror(errno);
  }
  // A folder made by root could not be written by the backend, which then runs as the job user.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam(kJobUser);
    if (user == nullptr || ::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
      return ::testing::AssertionFailure() << "cannot give " << folder << " to " << kJobUser;
    }
  }
  // The scheme of the URI picks the backend of that name, and the rest tells it the folder. The
  // place of -E matters: after -p it enables the queue and accepts jobs, while before it would ask
  // for encryption.
  const Outcome made = run({kLpadmin, "-p", name, "-E", "-v", "capture:" + folder, "-m", "raw"});
  if (made.status != 0) {
    return ::testing::AssertionFailure() << "lpadmin failed: " << made.output << "\n" << log();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CupsServer::reject_jobs(const std::string& name) {
  const Outcome rejected = run({kCupsreject, name});
  if (rejected.status != 0) {
    return ::testing::AssertionFailure() << "cupsreject failed: " << rejected.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CupsServer::set_default(const std::string& name) {
  const Outcome made = run({kLpadmin, "-d", name});
  if (made.status != 0) {
    return ::testing::AssertionFailure() << "lpadmin -d failed: " << made.output;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> CupsServer::job_titles(const std::string& queue) const {
  return files_of(queue, "title-");
}

std::vector<std::string> CupsServer::job_options(const std::string& queue) const {
  return files_of(queue, "options-");
}

std::vector<std::string> CupsServer::files_of(const std::string& queue,
                                              const std::string& prefix) const {
  std::vector<fs::path> files;
  std::error_code error;
  // With an error code, a folder that does not exist gives an empty result instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(jobs_folder(queue), error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting compares names as text, so the names must be made to
  // sort in job order: "job-10" comes before "job-9".
  std::sort(files.begin(), files.end());
  std::vector<std::string> contents;
  for (const auto& file : files) contents.push_back(read_file(file.string()));
  return contents;
}

::testing::AssertionResult CupsServer::wait_for_jobs(const std::string& queue, std::size_t count,
                                                     std::vector<std::string>& jobs,
                                                     milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::string completed;
  for (;;) {
    const std::vector<std::string> written = files_of(queue, "job-");
    completed = run({kLpstat, "-W", "completed", "-o", queue}).output;
    // Counts one line of lpstat's output as one job.
    const auto done =
        static_cast<std::size_t>(std::count(completed.begin(), completed.end(), '\n'));
    // Both sides must agree, as the backend's files and the scheduler's own record are separate.
    // `jobs` is set only here, so a failed wait leaves the caller's vector as it was.
    if (written.size() >= count && done >= count) {
      jobs = written;
      return ::testing::AssertionSuccess();
    }
    // Tested after the check, so even a timeout of zero looks once.
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited for " << count << " completed jobs on " << queue << "; the backend wrote "
             << written.size() << ", lpstat lists as completed:\n"
             << completed << "\n"
             << log();
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

std::vector<std::pair<std::string, std::string>> CupsServer::client_environment() const {
  // CUPS_SERVERROOT and HOME move the places where clients look for the machine's and the user's
  // lpoptions.
  return {{"CUPS_SERVER", socket_}, {"CUPS_SERVERROOT", dir_.file("conf")},
          {"HOME", dir_.path()},    {"PRINTER", ""},
          {"LPDEST", ""},           {"LC_ALL", "C"}};
}

SessionOptions CupsServer::printing_with(const std::string& command) const {
  SessionOptions options;
  // The clients' messages are compared as written in English.
  options.environment = {
      {"CVRISK_PRINTER", "|" + command}, {"CUPS_SERVER", socket_}, {"LC_ALL", "C"}};
  return options;
}

CupsServer::Outcome CupsServer::run(std::vector<std::string> argv) const {
  const PlainRun ran = run_command(std::move(argv), {{"CUPS_SERVER", socket_}}, kCommandTimeout);
  // A signal or a timeout becomes -1, so callers need only compare the status with 0. Standard
  // error follows all of standard output, not in the order written.
  return {ran.end.kind == ProcessEnd::Kind::Exited ? ran.end.code : -1, ran.out + ran.err};
}

}  // namespace cvrisk::e2e
