/*
 * Gives each session a folder below one root folder and records in kept_ which reports may be read
 * and until when. A session passes through make, then ended, which either enters it in kept_ or
 * deletes its folder; report answers only for entries of kept_, and remove_expired drops entry and
 * folder together. The class takes no lock, so callers on several threads must keep their calls
 * apart.
 */
#include "session_folders_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cvrisk::web {
namespace {

constexpr const char* kReportFile = "report.txt";

}  // namespace

SessionFolders::SessionFolders(const std::string& base) {
  std::string folder = base;
  if (folder.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  }
  std::string pattern = folder + "/cvrisk-web-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  root_ = pattern;
}

SessionFolders::~SessionFolders() {
  // The error_code overload reports a failed deletion here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string SessionFolders::make(const std::string& id) {
  std::string folder = root_ + "/" + id;
  // mkdir fails when the folder exists, so a repeated ID throws instead of sharing a folder.
  if (mkdir(folder.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + folder);
  }
  return folder;
}

void SessionFolders::ended(const std::string& id, Clock::time_point keep_until) {
  struct stat status {};
  const std::string report_path = root_ + "/" + id + "/" + kReportFile;
  // lstat looks at a link itself, so a linked report.txt counts as no report.
  if (lstat(report_path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    kept_[id] = keep_until;
  } else {
    remove(id);
  }
}

std::optional<std::string> SessionFolders::report(const std::string& id) const {
  if (!kept_.contains(id)) return std::nullopt;
  const std::string report_path = root_ + "/" + id + "/" + kReportFile;
  // cvrisk could have left a link in its folder: only a plain file is read.
  const int fd = open(report_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> bytes;
  // Checks the file actually opened, whatever ended saw earlier under that name. O_NONBLOCK keeps
  // the open from waiting on a FIFO.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // An empty report is thus an empty string, distinct from no report.
    bytes.emplace();
    char chunk[8192];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
      bytes->append(chunk, static_cast<std::size_t>(got));
    // A read error discards the part already read.
    if (got < 0) bytes.reset();
  }
  close(fd);
  return bytes;
}

void SessionFolders::remove_expired(Clock::time_point now) {
  for (auto entry = kept_.begin(); entry != kept_.end();) {
    if (entry->second <= now) {
      // Copied because erase destroys the key that remove still needs.
      const std::string id = entry->first;
      entry = kept_.erase(entry);
      remove(id);
    } else {
      ++entry;
    }
  }
}

std::optional<SessionFolders::Clock::time_point> SessionFolders::next_expiry() const {
  std::optional<Clock::time_point> next;
  // The map is ordered by ID, not by time, so every entry is looked at.
  for (const auto& [id, until] : kept_) {
    if (!next || until < *next) next = until;
  }
  return next;
}

void SessionFolders::remove(const std::string& id) {
  kept_.erase(id);
  std::error_code ignored;
  std::filesystem::remove_all(root_ + "/" + id, ignored);
}

}  // namespace cvrisk::web
