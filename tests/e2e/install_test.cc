// The program as a user gets it: installed under a prefix, or from the Debian package.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kManual = std::string(CVRISK_SOURCE_DIR) + "/doc/cvrisk.1";

// Installing and packaging copy files and run dpkg tools, far slower than a screen.
constexpr milliseconds kToolTimeout{60000};

// The files under `root`, as paths relative to it.
std::set<std::string> files_under(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// `command_line` run with umask 077, as on a hardened machine: what is installed must still be
// readable by all.
std::vector<std::string> under_strict_umask(std::vector<std::string> command_line) {
  command_line.insert(command_line.begin(), {"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh"});
  return command_line;
}

struct InstalledEntry {
  std::string path;
  bool folder;
  unsigned mode;  // the permission bits
};

// "path mode" of each entry whose mode is not the usual one: 0755 for folders and programs,
// 0644 for other files.
std::vector<std::string> unusual_modes(const std::vector<InstalledEntry>& entries) {
  std::vector<std::string> unusual;
  for (const InstalledEntry& entry : entries) {
    const bool program = entry.path.find("bin/") != std::string::npos && !entry.folder;
    const unsigned usual = entry.folder || program ? 0755 : 0644;
    if (entry.mode != usual) {
      std::ostringstream line;
      line << entry.path << " " << std::oct << entry.mode;
      unusual.push_back(line.str());
    }
  }
  return unusual;
}

std::vector<InstalledEntry> entries_under(const std::string& root) {
  std::vector<InstalledEntry> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    EXPECT_EQ(lstat(entry.path().c_str(), &status), 0) << entry.path();
    entries.push_back({fs::relative(entry.path(), root).string(), S_ISDIR(status.st_mode),
                       status.st_mode & 07777u});
  }
  return entries;
}

// The entries of a package, from `dpkg-deb -c`'s lines such as
// "drwxr-xr-x root/root 0 2026-12-24 10:00 ./usr/bin/".
std::vector<InstalledEntry> entries_in_package(const std::string& deb) {
  const PlainRun listing = run_command({"dpkg-deb", "-c", deb}, {}, kToolTimeout);
  EXPECT_TRUE(listing.end.exited_with(0)) << listing.end.describe() << listing.err;
  std::vector<InstalledEntry> entries;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string modes, owner, size, date, time, path;
    words >> modes >> owner >> size >> date >> time >> path;
    unsigned mode = 0;
    for (std::size_t i = 1; i < modes.size() && i <= 9; ++i) {
      if (modes[i] != '-') mode |= 1u << (9 - i);
    }
    entries.push_back({path, modes.starts_with("d"), mode});
  }
  EXPECT_FALSE(entries.empty()) << listing.out;
  return entries;
}

// The installed program answers --version and shows its title screen in a terminal.
void expect_program_runs(const std::string& binary) {
  const PlainRun version = run_command({binary, "--version"});
  EXPECT_TRUE(version.end.exited_with(0)) << version.end.describe();
  EXPECT_EQ(version.out, "cvrisk " CVRISK_VERSION "\n");
  PtySession session({}, binary);
  EXPECT_TRUE(session.wait_for_screen(screen_with(kTitle)));
}

// The web gateway's files, below the prefix `prefix` (without its leading slash).
std::set<std::string> web_files([[maybe_unused]] const std::string& prefix,
                                [[maybe_unused]] const std::string& manual) {
#ifdef CVRISK_WEB_BINARY
  return {prefix + "/bin/cvrisk-web",
          prefix + "/share/man/man1/" + manual,
          prefix + "/share/cvrisk-web/index.html",
          prefix + "/share/cvrisk-web/cvrisk-web.js",
          prefix + "/share/cvrisk-web/cvrisk-web.css",
          prefix + "/share/cvrisk-web/xterm/xterm.js",
          prefix + "/share/cvrisk-web/xterm/xterm.css",
          prefix + "/share/cvrisk-web/xterm/LICENSE"};
#else
  return {};
#endif
}

// The installed gateway finds the installed page and the cvrisk beside it: it starts, says
// where it listens, and ends on SIGTERM.
void expect_gateway_finds_its_files([[maybe_unused]] const std::string& binary) {
#ifdef CVRISK_WEB_BINARY
  const PlainRun version = run_command({binary, "--version"});
  EXPECT_EQ(version.out, "cvrisk-web " CVRISK_VERSION "\n");
  std::vector<std::string> command = {"timeout", "--preserve-status", "1", binary, "--port", "0"};
  // The installed files are in a folder of root's alone when root runs the tests.
  if (geteuid() == 0) command.insert(command.end(), {"--user", "root"});
  const PlainRun started = run_command(command, {}, kToolTimeout);
  EXPECT_TRUE(started.end.exited_with(0)) << started.end.describe() << started.err;
  EXPECT_TRUE(std::regex_search(
      started.err, std::regex("^cvrisk-web: listening on http://127\\.0\\.0\\.1:[0-9]+/\n")))
      << started.err;
#endif
}

TEST(Install, UnderDestdirAndPrefixThenUninstallLeavesNothing) {
  TempDir destdir;
  const PlainRun install = run_command(
      under_strict_umask({CMAKE_COMMAND, "--install", CVRISK_BUILD_DIR, "--prefix", "/opt/cv"}),
      {{"DESTDIR", destdir.path()}}, kToolTimeout);
  ASSERT_TRUE(install.end.exited_with(0)) << install.end.describe() << install.err;
  std::set<std::string> expected = {
      "opt/cv/bin/cvrisk",
      "opt/cv/share/man/man1/cvrisk.1",
      "opt/cv/share/doc/cvrisk/README.md",
      "opt/cv/share/doc/cvrisk/LICENSE",
      "opt/cv/share/doc/cvrisk/install_manifest.txt",
  };
  expected.merge(web_files("opt/cv", "cvrisk-web.1"));
  EXPECT_EQ(files_under(destdir.path()), expected);
  EXPECT_EQ(unusual_modes(entries_under(destdir.path())), std::vector<std::string>{});
  expect_program_runs(destdir.file("opt/cv/bin/cvrisk"));
  expect_gateway_finds_its_files(destdir.file("opt/cv/bin/cvrisk-web"));

  // What `make uninstall` does, with the manifest that the install left beside the files.
  const std::string manifest = destdir.file("opt/cv/share/doc/cvrisk/install_manifest.txt");
  const std::string uninstall_tool = std::string(CVRISK_SOURCE_DIR) + "/tools/uninstall";
  const PlainRun elsewhere =
      run_command({uninstall_tool, manifest}, {{"DESTDIR", destdir.file("opt")}}, kToolTimeout);
  EXPECT_TRUE(elsewhere.end.exited_with(1)) << "another DESTDIR names other files";
  EXPECT_EQ(files_under(destdir.path()), expected);

  const PlainRun uninstall =
      run_command({uninstall_tool, manifest}, {{"DESTDIR", destdir.path()}}, kToolTimeout);
  ASSERT_TRUE(uninstall.end.exited_with(0)) << uninstall.end.describe() << uninstall.err;
  EXPECT_EQ(files_under(destdir.path()), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(destdir.file("opt/cv/share/doc/cvrisk")));
  EXPECT_FALSE(fs::exists(destdir.file("opt/cv/share/cvrisk-web")));
  EXPECT_TRUE(fs::exists(destdir.file("opt/cv/share/man/man1"))) << "not ours alone to remove";
}

// Builds the Debian package from this build into `folder`, under a strict umask; returns its
// path, empty on failure.
std::string build_package(const TempDir& folder) {
  const PlainRun cpack =
      run_command(under_strict_umask({CPACK_COMMAND, "-G", "DEB", "--config",
                                      std::string(CVRISK_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                      folder.path()}),
                  {}, kToolTimeout);
  EXPECT_TRUE(cpack.end.exited_with(0)) << cpack.end.describe() << cpack.out << cpack.err;
  std::string architecture = run_command({"dpkg", "--print-architecture"}).out;
  if (!architecture.empty()) architecture.pop_back();
  const std::string deb = folder.file("cvrisk_" CVRISK_VERSION "_" + architecture + ".deb");
  EXPECT_TRUE(fs::exists(deb)) << "no " << deb << " in\n" << cpack.out;
  return fs::exists(deb) ? deb : "";
}

TEST(Package, ExtractedHoldsTheDebianLayoutAndRuns) {
  TempDir folder;
  const std::string deb = build_package(folder);
  ASSERT_FALSE(deb.empty());
  const std::string root = folder.file("root");
  const PlainRun extract = run_command({"dpkg-deb", "-x", deb, root}, {}, kToolTimeout);
  ASSERT_TRUE(extract.end.exited_with(0)) << extract.end.describe() << extract.err;
  std::set<std::string> expected = {
      "usr/bin/cvrisk",
      "usr/share/man/man1/cvrisk.1.gz",
      "usr/share/doc/cvrisk/README.md",
      "usr/share/doc/cvrisk/copyright",
      "usr/share/doc/cvrisk/changelog.gz",
  };
  expected.merge(web_files("usr", "cvrisk-web.1.gz"));
  EXPECT_EQ(files_under(root), expected);
  EXPECT_EQ(unusual_modes(entries_in_package(deb)), std::vector<std::string>{});
  expect_program_runs(root + "/usr/bin/cvrisk");
  expect_gateway_finds_its_files(root + "/usr/bin/cvrisk-web");

  const std::string depends = run_command({"dpkg-deb", "-f", deb, "Depends"}).out;
  EXPECT_NE(depends.find("libc6"), std::string::npos) << "computed from the binary: " << depends;
  const std::string maintainer = run_command({"dpkg-deb", "-f", deb, "Maintainer"}).out;
  EXPECT_EQ(maintainer.substr(0, 18), "cvrisk developers ");

  // Reports of a fault go to the one address that the package names.
  const std::size_t start = maintainer.find('<') + 1;
  const std::string address = maintainer.substr(start, maintainer.find('>') - start);
  ASSERT_NE(address.find('@'), std::string::npos) << maintainer;
  for (const std::string& text : {root + "/usr/share/doc/cvrisk/README.md", kManual}) {
    std::ifstream file(text);
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(content.find(address), std::string::npos) << text << " names no " << address;
  }
}

TEST(Package, ChangelogStartsAtTheProgramsVersion) {
  std::ifstream changelog(std::string(CVRISK_SOURCE_DIR) + "/packaging/debian/changelog");
  std::string first_line;
  std::getline(changelog, first_line);
  EXPECT_TRUE(first_line.starts_with("cvrisk (" CVRISK_VERSION ") ")) << first_line;
}

TEST(Package, LintianFindsNoError) {
  TempDir folder;
  const std::string deb = build_package(folder);
  ASSERT_FALSE(deb.empty());
  // Its scratch files go with the test's folder; lintian leaves some behind in TMPDIR.
  const PlainRun lintian = run_command({"lintian", "--fail-on", "error", deb},
                                       {{"TMPDIR", folder.path()}}, kToolTimeout);
  EXPECT_TRUE(lintian.end.exited_with(0)) << lintian.end.describe() << lintian.out;
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
  // Modes that follow the builder's umask show as warnings: non-standard-dir-perm and the like.
  std::vector<std::string> permission_tags;
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, std::regex("perm|world-readable"))) permission_tags.push_back(line);
  }
  EXPECT_EQ(permission_tags, std::vector<std::string>{});
}

}  // namespace
}  // namespace cvrisk::e2e
