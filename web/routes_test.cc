/*
 * Feeds the functions plain strings and numbers and compares what they return, so no server,
 * socket or folder is needed. Routing, origins and closing codes run through tables whose loops
 * add the case to the failure message, so one bad row can be told from the others. The two tests
 * of the print page share a report built by two_copies and look for long stretches of the finished
 * HTML, which fixes the order of the blocks as well as their text.
 */
#include "routes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace cvrisk::web {
namespace {

// Holds each hexadecimal digit twice, so a digit wrongly refused by is_session_id would show.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

TEST(Routes, EachTargetGoesWhereItShould) {
  const std::string id = kId;
  // The session column stays empty for a refused target too: a malformed ID must not be handed on
  // in the route, not even with NotFound.
  const struct {
    std::string target;
    RouteKind kind;
    std::string session;
  } cases[] = {
      {"/", RouteKind::Page, ""},
      {"/?reader=1", RouteKind::Page, ""},
      {"/ws", RouteKind::Socket, ""},
      {"/ws?x", RouteKind::Socket, ""},
      {"/report/" + id, RouteKind::Report, id},
      {"/print/" + id, RouteKind::Print, id},
      {"/report/" + id + "?download", RouteKind::Report, id},
      {"/xterm/xterm.js", RouteKind::File, ""},
      {"/cvrisk-web.js", RouteKind::File, ""},
      {"/xterm/LICENSE", RouteKind::File, ""},
      // Nothing else of any folder is reachable.
      {"/index.html", RouteKind::NotFound, ""},
      {"/xterm/../index.html", RouteKind::NotFound, ""},
      {"/report/../" + id, RouteKind::NotFound, ""},
      {"/report/" + id + "/", RouteKind::NotFound, ""},
      {"/report/" + id + "/../../etc/passwd", RouteKind::NotFound, ""},
      {"/report/..%2f..%2fetc%2fpasswd", RouteKind::NotFound, ""},
      {"/report/" + id.substr(1), RouteKind::NotFound, ""},
      {"/report/" + id + "0", RouteKind::NotFound, ""},
      {"/report/0123456789ABCDEF0123456789ABCDEF", RouteKind::NotFound, ""},
      {"/report/", RouteKind::NotFound, ""},
      {"/print/" + id.substr(0, 31) + "g", RouteKind::NotFound, ""},
      {"//", RouteKind::NotFound, ""},
      {"", RouteKind::NotFound, ""},
      {"/ws/", RouteKind::NotFound, ""},
      {"/report.txt", RouteKind::NotFound, ""},
      {"http://host/", RouteKind::NotFound, ""},
  };
  for (const auto& c : cases) {
    const Route route = route_for(c.target);
    EXPECT_EQ(route.kind, c.kind) << c.target;
    EXPECT_EQ(route.session, c.session) << c.target;
    // The file pointer must be set for Page and File and null for the other kinds, since callers
    // may use it according to the kind alone.
    EXPECT_EQ(route.file != nullptr, c.kind == RouteKind::Page || c.kind == RouteKind::File)
        << c.target;
  }
  // The query is cut off before the table is searched, so this is the row of "/".
  EXPECT_EQ(route_for("/?reader=1").file->path, "index.html");
  EXPECT_EQ(route_for("/xterm/xterm.css").file->content_type, "text/css; charset=utf-8");
}

TEST(Routes, SessionIdsAreThirtyTwoLowercaseHexDigits) {
  std::array<unsigned char, 16> bytes{};
  // Multiplying by 17 gives a byte with two equal digits: 3 * 17 = 51 = 0x33. The expected ID can
  // thus be read off pair by pair.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 17);
  bytes[15] = 0xff;
  const std::string id = session_id_from(bytes);
  EXPECT_EQ(id, "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(is_session_id(id));
  EXPECT_TRUE(is_session_id(kId));
  EXPECT_FALSE(is_session_id(""));
  EXPECT_FALSE(is_session_id(std::string(kId) + "a"));
  EXPECT_FALSE(is_session_id(std::string(kId).substr(1)));
  // The only wrong character is the last one, so a check that stopped early would let it through.
  EXPECT_FALSE(is_session_id("0123456789abcdef0123456789abcdeF"));
  // '/' comes just before '0' in ASCII and so tests the lower edge of the digit range.
  EXPECT_FALSE(is_session_id("0123456789abcdef0123456789abcde/"));
  // The explicit length keeps the NUL in the string. Without it the text would end after 31
  // characters and be refused for its length, not for the character.
  EXPECT_FALSE(is_session_id(std::string("0123456789abcdef0123456789abcde\0", 32)));
}

TEST(Routes, OriginMustBeThePagesOwnHost) {
  const struct {
    const char* origin;
    const char* host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://risk.example.org", "risk.example.org", true},
      {"HTTP://Risk.Example.Org", "risk.example.org", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://evil.example", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
      {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"", "127.0.0.1:8080", false},
      {"http://", "", false},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, c.host), c.allowed) << c.origin << " for " << c.host;
  }
}

// Two copies of a 40-line report, the name in the second holding HTML.
std::string two_copies() {
  std::string report;
  for (int copy = 0; copy < 2; ++copy) {
    for (int line = 0; line < 40; ++line) {
      report += line == 3 ? (copy == 0 ? "NAME: JOHN DOE" : "NAME: <b>&\"'")
                          : "LINE " + std::to_string(line);
      report += "\r\n";
    }
  }
  return report;
}

TEST(Routes, PrintPageHasEachCopyOnAPageOfItsOwnWithTheTextEscaped) {
  const std::string page = print_page(two_copies());
  std::string first_copy, second_copy;
  for (int line = 0; line < 40; ++line) {
    first_copy +=
        (line == 3 ? std::string("NAME: JOHN DOE") : "LINE " + std::to_string(line)) + "\r\n";
    second_copy += (line == 3 ? std::string("NAME: &lt;b&gt;&amp;&quot;&#39;")
                              : "LINE " + std::to_string(line)) +
                   "\r\n";
  }
  EXPECT_NE(page.find("<pre>" + first_copy + "</pre>\n<pre>" + second_copy + "</pre>\n</body>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("break-before: page"), std::string::npos);
  EXPECT_NE(page.find("window.print()"), std::string::npos);
  // The head's own "<body" does not contain "<b>", so a match could come only from the unescaped
  // name.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(Routes, PrintPageKeepsACopyCutShort) {
  // The report has 80 full lines, then one more with its line end and one without. The third block
  // must hold just those two, with nothing added or dropped.
  const std::string page = print_page(two_copies() + "LINE 0\r\nLINE 1");
  EXPECT_NE(page.find("</pre>\n<pre>LINE 0\r\nLINE 1</pre>\n</body>"), std::string::npos) << page;
  // The style sheet mentions pre without the angle brackets, so this search finds real blocks
  // only.
  EXPECT_EQ(print_page("").find("<pre>"), std::string::npos);
}

TEST(Routes, FullPageSaysHowManySessionsThereAre) {
  const std::string page = sessions_full_page(50);
  EXPECT_NE(page.find("All 50 sessions are in use"), std::string::npos) << page;
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
}

TEST(Routes, ClosingCodeTellsTheExitStatusOrTheSignal) {
  // The rows take both ends of the exit statuses, 4000 + 0 and 4000 + 255, and signals on either
  // side of 9: 4256 + 1 = 4257 is the first signal code, just above the last exit code.
  const struct {
    bool signalled;
    int number;
    unsigned short code;
    const char* reason;
  } cases[] = {
      {false, 0, 4000, "exit 0"},  {false, 1, 4001, "exit 1"},  {false, 255, 4255, "exit 255"},
      {true, 9, 4265, "signal 9"}, {true, 1, 4257, "signal 1"}, {true, 64, 4320, "signal 64"},
  };
  for (const auto& c : cases) {
    const ClosingCode closing = closing_code(c.signalled, c.number);
    EXPECT_EQ(closing.code, c.code) << c.reason;
    EXPECT_EQ(closing.reason, c.reason);
  }
}

}  // namespace
}  // namespace cvrisk::web
