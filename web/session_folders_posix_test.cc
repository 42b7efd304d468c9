/*
 * Runs SessionFolders on real folders below a temporary base and checks both its answers and what
 * is left on disk. The tests play the part of cvrisk by writing report.txt, or a link of that
 * name, between make and ended. Times are passed in as values, so expiry is tested without
 * waiting.
 */
#include "session_folders_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "fakes/temp_dir.h"

namespace cvrisk::web {
namespace {

namespace fs = std::filesystem;
using Clock = SessionFolders::Clock;
using namespace std::chrono_literals;

constexpr const char* kFirst = "00000000000000000000000000000001";
constexpr const char* kSecond = "00000000000000000000000000000002";

unsigned mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  // The mask removes the file type and keeps the permission, set-ID and sticky bits.
  return status.st_mode & 07777u;
}

TEST(SessionFolders, PrivateFoldersRemovedWithTheGateway) {
  TempDir base;
  std::string root;
  {
    SessionFolders folders(base.path());
    // Copied, because the reference that root() returns dies with folders at the end of this
    // block.
    root = folders.root();
    EXPECT_EQ(fs::path(root).parent_path(), fs::path(base.path()));
    EXPECT_EQ(mode_of(root), 0700u);
    const std::string folder = folders.make(kFirst);
    EXPECT_EQ(folder, root + "/" + kFirst);
    EXPECT_EQ(mode_of(folder), 0700u);
    write_file(folder + "/report.txt", "copy\r\n");
    folders.ended(kFirst, Clock::now() + 1h);
    // The kept report still holds the folder, so the second mkdir fails.
    EXPECT_THROW(folders.make(kFirst), std::system_error) << "an ID is never used twice";
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(SessionFolders, ReportOnlyOnceTheRunHasEndedAndUntilItsTime) {
  TempDir base;
  SessionFolders folders(base.path());
  const std::string folder = folders.make(kFirst);
  write_file(folder + "/report.txt", "the report\r\n");
  // The file is already there; only the missing call of ended holds it back.
  EXPECT_EQ(folders.report(kFirst), std::nullopt) << "still running";
  const Clock::time_point now = Clock::now();
  folders.ended(kFirst, now + 10s);
  EXPECT_EQ(folders.report(kFirst), "the report\r\n");
  EXPECT_EQ(folders.report(kSecond), std::nullopt);
  EXPECT_EQ(folders.next_expiry(), now + 10s);

  folders.remove_expired(now + 9s);
  EXPECT_EQ(folders.report(kFirst), "the report\r\n");
  // The limit itself counts as expired: kept at now + 9s, gone at exactly now + 10s.
  folders.remove_expired(now + 10s);
  EXPECT_EQ(folders.report(kFirst), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(folders.next_expiry(), std::nullopt);
}

TEST(SessionFolders, RunWithoutReportLosesItsFolderAtItsEnd) {
  TempDir base;
  SessionFolders folders(base.path());
  const std::string folder = folders.make(kFirst);
  folders.ended(kFirst, Clock::now() + 1h);
  // The hour asked for does not matter when there is no report to keep.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(folders.report(kFirst), std::nullopt);
  EXPECT_EQ(folders.next_expiry(), std::nullopt);
}

TEST(SessionFolders, ReportThatIsALinkIsNotFollowed) {
  TempDir base;
  SessionFolders folders(base.path());
  // Lies outside the gateway's root, where only a followed link could reach it.
  write_file(base.file("secret"), "secret");
  const std::string folder = folders.make(kFirst);
  ASSERT_EQ(symlink(base.file("secret").c_str(), (folder + "/report.txt").c_str()), 0);
  folders.ended(kFirst, Clock::now() + 1h);
  EXPECT_EQ(folders.report(kFirst), std::nullopt);
  // Deleting the session's folder removes the link and leaves its target.
  EXPECT_TRUE(fs::exists(base.file("secret")));
}

TEST(SessionFolders, EachReportGoesAtItsOwnTime) {
  TempDir base;
  SessionFolders folders(base.path());
  const Clock::time_point now = Clock::now();
  // Each report holds its own ID, so mixed-up sessions would show in the text.
  for (const char* id : {kFirst, kSecond}) write_file(folders.make(id) + "/report.txt", id);
  folders.ended(kFirst, now + 20s);
  // The ID that sorts last expires first, so next_expiry cannot pass by taking the map's first
  // entry.
  folders.ended(kSecond, now + 5s);
  EXPECT_EQ(folders.next_expiry(), now + 5s);
  folders.remove_expired(now + 5s);
  EXPECT_EQ(folders.report(kSecond), std::nullopt);
  EXPECT_EQ(folders.report(kFirst), kFirst);
  EXPECT_EQ(folders.next_expiry(), now + 20s);
}

}  // namespace
}  // namespace cvrisk::web
