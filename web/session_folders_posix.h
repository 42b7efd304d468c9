#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace cvrisk::web {

// The gateway's own private folder, with a private folder per session in which its cvrisk runs
// and prints report.txt. A report is kept from the end of its run until its time is up; the
// whole folder goes with this object.
class SessionFolders {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes the gateway's folder (0700) under `base`, the system's temporary folder when empty.
  // Throws std::system_error when it cannot.
  explicit SessionFolders(const std::string& base);
  ~SessionFolders();
  SessionFolders(const SessionFolders&) = delete;
  SessionFolders& operator=(const SessionFolders&) = delete;

  const std::string& root() const { return root_; }

  // A new empty folder (0700) for session `id`; its path. Throws std::system_error.
  std::string make(const std::string& id);

  // The run of session `id` has ended: its report is kept until `keep_until`, and a session
  // that printed nothing loses its folder now.
  void ended(const std::string& id, Clock::time_point keep_until);

  // The bytes of the report of session `id` once its run has ended and while it is kept.
  std::optional<std::string> report(const std::string& id) const;

  // Removes the reports whose time is up at `now`.
  void remove_expired(Clock::time_point now);

  // When the next kept report's time is up, if any is kept.
  std::optional<Clock::time_point> next_expiry() const;

 private:
  void remove(const std::string& id);

  std::string root_;
  // Sessions whose run has ended and that have a report, with when it goes.
  std::map<std::string, Clock::time_point> kept_;
};

}  // namespace cvrisk::web
