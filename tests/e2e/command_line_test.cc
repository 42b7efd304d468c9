// The options of the real binary, and the manual that describes them.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace cvrisk::e2e {
namespace {

const std::string kManual = std::string(CVRISK_SOURCE_DIR) + "/doc/cvrisk.1";

// Each program with its manual.
struct ProgramManual {
  std::string binary;
  std::string manual;
};
// The second program is listed only in a build that defines CVRISK_WEB_BINARY, so the tests that
// loop over this list cover one manual or two.
std::vector<ProgramManual> program_manuals() {
  std::vector<ProgramManual> manuals = {{CVRISK_BINARY, kManual}};
#ifdef CVRISK_WEB_BINARY
  manuals.push_back({CVRISK_WEB_BINARY, std::string(CVRISK_SOURCE_DIR) + "/doc/cvrisk-web.1"});
#endif
  return manuals;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutATerminal) {
  // The text of --help is the reference for the cases below: -h must give the same bytes, and a
  // second --help must repeat them.
  const std::string help = run_command({CVRISK_BINARY, "--help"}).out;
  struct Case {
    const char* argument;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"--help", help},
      {"-h", help},
      {"--version", "cvrisk " CVRISK_VERSION "\n"},
  };
  EXPECT_TRUE(help.starts_with("Usage: cvrisk")) << help;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const PlainRun run = run_command({CVRISK_BINARY, c.argument});
    EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, AnyOtherArgumentIsOneLineOnStandardErrorAndStatusTwo) {
  // --vers is here because getopt_long would take it as short for --version; an abbreviation must
  // be refused like any unknown word.
  for (const char* argument : {"foo", "--vers", "-"}) {
    SCOPED_TRACE(argument);
    const PlainRun run = run_command({CVRISK_BINARY, argument});
    EXPECT_TRUE(run.end.exited_with(2)) << run.end.describe();
    EXPECT_EQ(run.out, "");
    // The first newline must be the last character. Empty output would pass here, since both sides
    // are then the largest size_t, but the searches below fail on it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find(std::string("'") + argument + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST(CommandLine, AnArgumentsEscapeSequenceNeverReachesTheTerminal) {
  const PlainRun run = run_command({CVRISK_BINARY, "\x1b[2J\x1b]0;title\a"});
  EXPECT_TRUE(run.end.exited_with(2)) << run.end.describe();
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  // The control bytes come back spelled out in visible characters: the escape as \x1b and the
  // bell, \a, as \x07.
  EXPECT_NE(run.err.find("'\\x1b[2J\\x1b]0;title\\x07'"), std::string::npos) << run.err;
}

TEST(CommandLine, HelpThatCannotBeWrittenIsAFailure) {
  // The shell takes the word after the script as $0, here the program's path. With exec the
  // program replaces the shell, so the status is its own. Each write to /dev/full fails with
  // ENOSPC.
  const PlainRun run =
      run_command({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", CVRISK_BINARY});
  EXPECT_TRUE(run.end.exited_with(1)) << run.end.describe();
  EXPECT_NE(run.err.find("cvrisk: "), std::string::npos) << run.err;
}

TEST(Manual, RendersWithoutAWarning) {
  for (const ProgramManual& program : program_manuals()) {
    // -ww turns on all warnings and -z drops the formatted page. A warning need not change groff's
    // status, so standard error must be empty as well.
    const PlainRun run = run_command({"groff", "-man", "-ww", "-z", program.manual});
    EXPECT_TRUE(run.end.exited_with(0)) << program.manual << run.end.describe();
    EXPECT_EQ(run.err, "") << program.manual;
  }
}

// As man shows it in an 80-column window (groff's line length for a terminal is 78): no line
// runs past the window, an example included. The help's lines fit too.
TEST(Manual, AndTheHelpFitEightyColumns) {
  // The -P options pass through to the output driver and turn off colours and overstriking, whose
  // extra bytes would be counted as columns.
  const PlainRun manual =
      run_command({"groff", "-man", "-Tutf8", "-P-c", "-P-b", "-P-u", "-P-o", kManual});
  ASSERT_TRUE(manual.end.exited_with(0)) << manual.end.describe() << manual.err;
  const PlainRun help = run_command({CVRISK_BINARY, "--help"});
  for (const std::string* text : {&manual.out, &help.out}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      // Counts the bytes that do not continue a character. An e with an acute accent is 0xc3 0xa9:
      // 0xa9 & 0xc0 is 0x80, so only the first byte counts.
      const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;  // a UTF-8 character is one
      });
      EXPECT_LE(columns, 80) << line;
    }
  }
}

// The options are the first words of the lines in the usage's "Options:" paragraph.
std::vector<std::string> options_in_usage(const std::string& usage) {
  std::vector<std::string> options;
  // The + 1 steps over the newline before the heading, so the first getline takes the heading
  // itself and the loop starts at the first option.
  std::istringstream lines(usage.substr(usage.find("\nOptions:\n") + 1));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    // Stops at the first word without a dash, where the description begins. A line that starts
    // with "-h, --help" gives -h, its comma removed, and --help.
    for (std::string word; words >> word && word.starts_with("-");) {
      if (word.ends_with(",")) word.pop_back();
      options.push_back(word);
    }
  }
  return options;
}

TEST(Manual, NamesEveryOptionOfTheUsageUnderOptions) {
  for (const ProgramManual& program : program_manuals()) {
    SCOPED_TRACE(program.manual);
    const std::string usage = run_command({program.binary, "--help"}).out;
    const std::vector<std::string> options = options_in_usage(usage);
    // With no options found, the loop below would check nothing and the test would pass.
    ASSERT_FALSE(options.empty()) << usage;

    // Plain text: no overstriking, no colours.
    const PlainRun manual = run_command(
        {"groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-P-o", program.manual});
    ASSERT_TRUE(manual.end.exited_with(0)) << manual.end.describe() << manual.err;
    std::smatch section;
    ASSERT_TRUE(
        std::regex_search(manual.out, section, std::regex("\nOPTIONS\n([\\s\\S]*?)\n[A-Z]")))
        << manual.out;
    // The section ends before the next line that starts with a capital letter, which is the next
    // heading, as the text under a heading is indented.
    const std::string options_text = section[1];
    for (const std::string& option : options) {
      SCOPED_TRACE(option);
      // The option must stand between spaces, commas or the ends of the text, so -h is not found
      // inside --help.
      const std::regex word("(^|[\\s,])" + option + "([\\s,]|$)");
      EXPECT_TRUE(std::regex_search(options_text, word)) << options_text;
    }
  }
}

}  // namespace
}  // namespace cvrisk::e2e
