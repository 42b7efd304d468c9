#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvrisk_version.h"

namespace cvrisk {
namespace {

CommandLineAnswer answer(std::vector<const char*> arguments) {
  return answer_command_line(arguments);
}

TEST(CommandLine, NoArgumentsOrPlainRunTheDialogue) {
  struct Case {
    std::vector<const char*> arguments;
    bool plain;
  };
  const std::vector<Case> cases = {
      {{}, false}, {{"--plain"}, true}, {{"--plain", "--plain"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    const CommandLineAnswer a = answer(c.arguments);
    EXPECT_TRUE(a.run_dialogue);
    EXPECT_EQ(a.plain, c.plain);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, "");
  }
}

TEST(CommandLine, OptionsAnswerWithoutTheDialogue) {
  struct Case {
    std::vector<const char*> arguments;
    bool usage;  // otherwise the version line
  };
  const std::vector<Case> cases = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      {{"--version", "--help"}, false},  // the first option given decides
      {{"-h", "--version"}, true},
      {{"--plain", "--version"}, false},  // --plain runs nothing by itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const CommandLineAnswer a = answer(c.arguments);
    EXPECT_FALSE(a.run_dialogue);
    EXPECT_EQ(a.exit_status, 0);
    EXPECT_EQ(a.err, "");
    if (c.usage) {
      EXPECT_TRUE(a.out.starts_with("Usage: cvrisk [--plain] [--help | --version]\n"));
    } else {
      EXPECT_EQ(a.out, std::string("cvrisk ") + CVRISK_VERSION + "\n");
    }
  }
}

TEST(CommandLine, UsageNamesWhatAUserNeedsAndFitsTheTerminal) {
  const std::string usage = answer({"--help"}).out;
  for (const char* needed : {"Ctrl+\\", "CVRISK_PRINTER", "Exit status", "man cvrisk"}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
  }
  EXPECT_EQ(start, usage.size()) << "the usage ends with a line end";
}

TEST(CommandLine, AnyOtherArgumentIsOneLineNamingIt) {
  struct Case {
    std::vector<const char*> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"foo"}, "foo"},                // no operands
      {{"--helpx"}, "--helpx"},        // no prefixes of options
      {{"-v"}, "-v"},                  // no short form of --version
      {{""}, ""},                      // an empty argument still counts
      {{"--"}, "--"},                  // nothing to end
      {{"--help", "extra"}, "extra"},  // even after a good option
      {{"x", "y"}, "x"},               // the first is named
      {{"\x1b[2J"}, "\\x1b[2J"},       // an escape sequence would clear the terminal
      {{"a\nb"}, "a\\x0ab"},           // still one line
      {{"--plain", "-p"}, "-p"},       // --plain does not excuse another
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const CommandLineAnswer a = answer(c.arguments);
    EXPECT_FALSE(a.run_dialogue);
    EXPECT_EQ(a.exit_status, 2);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err,
              "cvrisk: unknown argument '" + c.named + "'; 'cvrisk --help' lists the options\n");
  }
}

}  // namespace
}  // namespace cvrisk
