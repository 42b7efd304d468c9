// The program as a user gets it: installed under a prefix, or from the Debian package.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

namespace fs = std::filesystem;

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

// The installed program answers --version and shows its title screen in a terminal.
void expect_program_runs(const std::string& binary) {
  const PlainRun version = run_command({binary, "--version"});
  EXPECT_TRUE(version.end.exited_with(0)) << version.end.describe();
  EXPECT_EQ(version.out, "cvrisk " CVRISK_VERSION "\n");
  PtySession session({}, binary);
  EXPECT_TRUE(session.wait_for_screen(screen_with(kTitle)));
}

TEST(Install, UnderDestdirAndPrefixThenUninstallLeavesNothing) {
  TempDir destdir;
  const PlainRun install =
      run_command({CMAKE_COMMAND, "--install", CVRISK_BUILD_DIR, "--prefix", "/opt/cv"},
                  {{"DESTDIR", destdir.path()}}, kToolTimeout);
  ASSERT_TRUE(install.end.exited_with(0)) << install.end.describe() << install.err;
  const std::set<std::string> expected = {
      "opt/cv/bin/cvrisk",
      "opt/cv/share/man/man1/cvrisk.1",
      "opt/cv/share/doc/cvrisk/README.md",
      "opt/cv/share/doc/cvrisk/LICENSE",
  };
  EXPECT_EQ(files_under(destdir.path()), expected);
  expect_program_runs(destdir.file("opt/cv/bin/cvrisk"));

  // What `make uninstall` does with the manifest that the install wrote.
  const std::string manifest = destdir.file("manifest");
  fs::copy_file(std::string(CVRISK_BUILD_DIR) + "/install_manifest.txt", manifest);
  const PlainRun uninstall =
      run_command({std::string(CVRISK_SOURCE_DIR) + "/tools/uninstall", manifest},
                  {{"DESTDIR", destdir.path()}}, kToolTimeout);
  ASSERT_TRUE(uninstall.end.exited_with(0)) << uninstall.end.describe() << uninstall.err;
  EXPECT_EQ(files_under(destdir.path()), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(destdir.file("opt/cv/share/doc/cvrisk")));
  EXPECT_TRUE(fs::exists(destdir.file("opt/cv/share/man/man1"))) << "not ours alone to remove";
}

// Builds the Debian package from this build into `folder`; returns its path, empty on failure.
std::string build_package(const TempDir& folder) {
  const PlainRun cpack =
      run_command({CPACK_COMMAND, "-G", "DEB", "--config",
                   std::string(CVRISK_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder.path()},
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
  const std::set<std::string> expected = {
      "usr/bin/cvrisk",
      "usr/share/man/man1/cvrisk.1.gz",
      "usr/share/doc/cvrisk/README.md",
      "usr/share/doc/cvrisk/copyright",
      "usr/share/doc/cvrisk/changelog.gz",
  };
  EXPECT_EQ(files_under(root), expected);
  expect_program_runs(root + "/usr/bin/cvrisk");

  const std::string depends = run_command({"dpkg-deb", "-f", deb, "Depends"}).out;
  EXPECT_NE(depends.find("libc6"), std::string::npos) << "computed from the binary: " << depends;
  EXPECT_EQ(run_command({"dpkg-deb", "-f", deb, "Maintainer"}).out.substr(0, 18),
            "cvrisk developers ");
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
}

}  // namespace
}  // namespace cvrisk::e2e
