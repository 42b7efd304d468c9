/*
 * Decides what a request target means and builds the short texts sent in answer, with no input or
 * output of its own. route_for compares the target with a fixed table and two session prefixes,
 * and takes over a session ID only after is_session_id has accepted it; session_id_from makes IDs
 * of that same form. The page builders put their text between constant heads and tails, and report
 * text passes through html_escaped on the way. The functions share nothing but constants, so they
 * can be called in any order.
 */
#include "routes.h"

#include <array>

namespace cvrisk::web {
namespace {

// A request can reach only the files with a row here, because a file's path comes from the table
// and not from the request. Route::file points into this array, which lives as long as the
// program.
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/cvrisk-web.js", "cvrisk-web.js", "text/javascript; charset=utf-8"},
    {"/cvrisk-web.css", "cvrisk-web.css", "text/css; charset=utf-8"},
    {"/xterm/xterm.js", "xterm/xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm/xterm.css", "xterm/xterm.css", "text/css; charset=utf-8"},
    {"/xterm/LICENSE", "xterm/LICENSE", "text/plain; charset=utf-8"},
};

constexpr std::string_view kReportPrefix = "/report/";
constexpr std::string_view kPrintPrefix = "/print/";
constexpr std::size_t kLinesPerCopy = 40;

// "pre + pre" matches each block but the first, so the page break falls between copies and no
// blank sheet comes out ahead of them.
constexpr std::string_view kPrintPageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Cardiovascular risk report</title>\n"
    "<style>\n"
    "pre { font: 10pt monospace; margin: 0; }\n"
    "pre + pre { break-before: page; }\n"
    "@media screen { pre + pre { border-top: 1px dashed #888; padding-top: 1em; } }\n"
    "</style>\n"
    "</head>\n"
    "<body onload=\"window.print()\">\n";
constexpr std::string_view kPrintPageTail =
    "</body>\n"
    "</html>\n";

constexpr std::string_view kFullPageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>cvrisk: all sessions in use</title>\n"
    "</head>\n"
    "<body>\n"
    "<h1>";
constexpr std::string_view kFullPageTail =
    "</h1>\n"
    "<p>Every session of this server is in use. Please try again in a few minutes.</p>\n"
    "<p><a href=\"/\">Try again</a></p>\n"
    "</body>\n"
    "</html>\n";

// Changes only A to Z, whatever the locale; std::tolower would be undefined for a negative char.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const PageFile> page_files() { return kPageFiles; }

Route route_for(std::string_view target) {
  // Without a '?', find returns npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  Route route;
  if (path == "/ws") {
    route.kind = RouteKind::Socket;
  } else if (path.starts_with(kReportPrefix) && is_session_id(path.substr(kReportPrefix.size()))) {
    route.kind = RouteKind::Report;
    route.session = path.substr(kReportPrefix.size());
  } else if (path.starts_with(kPrintPrefix) && is_session_id(path.substr(kPrintPrefix.size()))) {
    route.kind = RouteKind::Print;
    route.session = path.substr(kPrintPrefix.size());
  } else {
    // The comparison is exact and nothing is normalised, so "/xterm/../index.html" matches no row
    // and the route stays NotFound.
    for (const PageFile& file : kPageFiles) {
      if (file.url == path) {
        route.kind = path == "/" ? RouteKind::Page : RouteKind::File;
        route.file = &file;
      }
    }
  }
  return route;
}

bool is_session_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    // Capitals are refused, so an ID has a single spelling, and with '/' and '.' refused too it
    // can serve as one folder name.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string session_id_from(std::span<const unsigned char, 16> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : bytes) {
    // The high half goes first: 0x1f becomes "1f", and 16 bytes give 32 digits.
    id += kHex[byte >> 4];
    id += kHex[byte & 0xf];
  }
  return id;
}

bool origin_allowed(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    // The length test comes first, so the substr calls stay in range and nothing may follow the
    // host: for "a:80" an http origin must have 7 + 4 = 11 characters.
    if (origin.size() == scheme.size() + host.size() &&
        same_letters(origin.substr(0, scheme.size()), scheme) &&
        same_letters(origin.substr(scheme.size()), host)) {
      return true;
    }
  }
  return false;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the '&' of an entity just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string print_page(std::string_view report) {
  std::string page(kPrintPageHead);
  // Each round removes at least one byte, so the loop ends; an empty report gives a page with no
  // block.
  while (!report.empty()) {
    // A copy ends after its 40th line end; a last copy cut short is shown as it is.
    std::size_t end = 0;
    for (std::size_t lines = 0; lines < kLinesPerCopy && end != std::string_view::npos; ++lines) {
      // For "a\nb" the first search leaves end at 2, the second finds nothing, and end then
      // becomes the size, 3.
      end = report.find('\n', end);
      if (end != std::string_view::npos) ++end;
    }
    if (end == std::string_view::npos) end = report.size();
    page += "<pre>";
    page += html_escaped(report.substr(0, end));
    page += "</pre>\n";
    report.remove_prefix(end);
  }
  page += kPrintPageTail;
  return page;
}

std::string sessions_full_page(unsigned max_sessions) {
  return std::string(kFullPageHead) + "All " + std::to_string(max_sessions) +
         " sessions are in use" + std::string(kFullPageTail);
}

ClosingCode closing_code(bool signalled, int number) {
  if (signalled) {
    // Exit statuses up to 255 end at code 4255 and signal numbers start at 1, code 4257, so the
    // two ranges do not meet. Both lie within 4000 to 4999, which WebSocket leaves to
    // applications.
    return {static_cast<unsigned short>(4256 + number), "signal " + std::to_string(number)};
  }
  return {static_cast<unsigned short>(4000 + number), "exit " + std::to_string(number)};
}

}  // namespace cvrisk::web
