/*
 * Checks the option parser and the printer setting as plain functions, with no socket or process
 * started. The parser tests go through one small helper and look at the whole answer: run, status,
 * both texts and the filled options. Messages and defaults are compared as literal text, so
 * rewording an error or changing a default means changing it here as well.
 */
#include "gateway_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvrisk::web {
namespace {

// Taking a vector lets a test write its arguments as a braced list, including the empty one; the
// vector outlives the call that views it as a span.
OptionsAnswer parse(const std::vector<const char*>& arguments) { return parse_options(arguments); }

TEST(GatewayOptions, DefaultsWithoutArguments) {
  const OptionsAnswer answer = parse({});
  ASSERT_TRUE(answer.run);
  EXPECT_EQ(answer.options.listen, "127.0.0.1");
  EXPECT_EQ(answer.options.port, 8080u);
  EXPECT_EQ(answer.options.max_sessions, 50u);
  EXPECT_EQ(answer.options.ping_timeout, 30u);
  EXPECT_EQ(answer.options.keep_reports, 3600u);
  EXPECT_EQ(answer.options.cvrisk, "");
  EXPECT_EQ(answer.options.user, "");
}

// Mixes both ways of giving a value. The = inside "|lp -d a=b" must survive, as a value taken from
// the next argument is not split. Port 0 and keep-reports 0 are the lowest numbers their ranges
// accept.
TEST(GatewayOptions, ValuesAfterTheNameOrAnEqualsSign) {
  const OptionsAnswer answer =
      parse({"--listen", "::1", "--port=0", "--cvrisk", "/opt/cvrisk", "--max-sessions=500",
             "--ping-timeout", "5", "--keep-reports=0", "--print-command", "|lp -d a=b",
             "--user=nobody", "--files", "page"});
  // Stops here on failure, showing the parser's own message, since the options would be only
  // partly filled.
  ASSERT_TRUE(answer.run) << answer.err;
  EXPECT_EQ(answer.options.listen, "::1");
  EXPECT_EQ(answer.options.port, 0u);
  EXPECT_EQ(answer.options.cvrisk, "/opt/cvrisk");
  EXPECT_EQ(answer.options.max_sessions, 500u);
  EXPECT_EQ(answer.options.ping_timeout, 5u);
  EXPECT_EQ(answer.options.keep_reports, 0u);
  EXPECT_EQ(answer.options.print_command, "|lp -d a=b");
  EXPECT_EQ(answer.options.user, "nobody");
  EXPECT_EQ(answer.options.files, "page");
}

TEST(GatewayOptions, WrongArgumentsEndWithStatusTwoAndOneLine) {
  const struct {
    std::vector<const char*> arguments;
    // Holds the message without the hint about --help, which the loop below appends to each.
    std::string err;
  } cases[] = {
      {{"--bogus"}, "cvrisk-web: unknown argument '--bogus'"},
      {{"--port"}, "cvrisk-web: --port needs a value"},
      {{"--port", "65536"}, "cvrisk-web: --port takes a whole number from 0 to 65535, not '65536'"},
      {{"--port=8o"}, "cvrisk-web: --port takes a whole number from 0 to 65535, not '8o'"},
      {{"--port="}, "cvrisk-web: --port takes a whole number from 0 to 65535, not ''"},
      {{"--port", "-1"}, "cvrisk-web: --port takes a whole number from 0 to 65535, not '-1'"},
      {{"--max-sessions", "0"},
       "cvrisk-web: --max-sessions takes a whole number from 1 to 100000, not '0'"},
      {{"--ping-timeout", "0"},
       "cvrisk-web: --ping-timeout takes a whole number from 1 to 86400, not '0'"},
      {{"--user="}, "cvrisk-web: --user needs a value"},
      // A typed escape sequence is shown, not acted on.
      {{"\x1b[2J"}, "cvrisk-web: unknown argument '\\x1b[2J'"},
      // A wrong argument wins over --help after it.
      {{"--bogus", "--help"}, "cvrisk-web: unknown argument '--bogus'"},
  };
  for (const auto& c : cases) {
    const OptionsAnswer answer = parse(c.arguments);
    // The expected message is printed on failure to tell which case of the table broke.
    EXPECT_FALSE(answer.run) << c.err;
    EXPECT_EQ(answer.exit_status, 2) << c.err;
    EXPECT_EQ(answer.err, c.err + "; 'cvrisk-web --help' lists the options\n");
    EXPECT_EQ(answer.out, "");
  }
}

TEST(GatewayOptions, HelpNamesEveryOptionWithItsDefault) {
  const OptionsAnswer answer = parse({"--help"});
  EXPECT_FALSE(answer.run);
  EXPECT_EQ(answer.exit_status, 0);
  // "(default 8080" has no closing bracket because the help goes on there to explain port 0.
  for (const char* text :
       {"--listen ADDRESS", "(default 127.0.0.1)", "--port N", "(default 8080", "--cvrisk PATH",
        "--files DIR", "--max-sessions N", "(default 50)", "--ping-timeout S", "(default 30)",
        "--keep-reports S", "(default 3600)", "--print-command CMD", "--user NAME"}) {
    EXPECT_NE(answer.out.find(text), std::string::npos) << text;
  }
  for (const std::string& line : {answer.out}) {
    std::size_t start = 0;
    // Each round measures one line without its newline, then starts just past it. Text after the
    // last newline would go unmeasured, so this relies on the help ending in one.
    for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 79u) << line.substr(start, end - start);
    }
  }
}

// The first two cases have no command left and give the bare file name. The other three show that
// the leading bar and the spaces before it make no difference to the result.
TEST(GatewayOptions, PrinterSettingKeepsTheBrowsersCopyInTheSessionFolder) {
  const struct {
    std::string print_command;
    std::string setting;
  } cases[] = {
      {"", "report.txt"},
      {"  |  ", "report.txt"},
      {"|lp -d office", "|tee -a report.txt |lp -d office"},
      {"lp -d office", "|tee -a report.txt |lp -d office"},
      {"  |lp", "|tee -a report.txt |lp"},
  };
  for (const auto& c : cases) EXPECT_EQ(printer_setting(c.print_command), c.setting);
}

}  // namespace
}  // namespace cvrisk::web
