#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cvrisk::web {

// The page's files that the gateway serves, and nothing else of its folder.
struct PageFile {
  std::string_view url;   // the request's path
  std::string_view path;  // relative to the page folder
  std::string_view content_type;
};
std::span<const PageFile> page_files();

enum class RouteKind { Page, Socket, Report, Print, File, NotFound };

struct Route {
  RouteKind kind = RouteKind::NotFound;
  std::string session;             // Report and Print: a well-formed session ID
  const PageFile* file = nullptr;  // Page and File
};

// The route of a request target; its query is ignored (the page reads `?reader=1` itself).
Route route_for(std::string_view target);

// A session ID: exactly 32 lowercase hexadecimal digits, as the gateway makes them.
bool is_session_id(std::string_view text);

// 16 bytes (from the kernel's random source) as a session ID.
std::string session_id_from(std::span<const unsigned char, 16> bytes);

// Whether a WebSocket's `origin` is the page's own: http:// or https:// followed by the
// request's `host`, letter case aside.
bool origin_allowed(std::string_view origin, std::string_view host);

// `text` with the characters that HTML gives a meaning escaped.
std::string html_escaped(std::string_view text);

// The page that prints a report: each copy of 40 lines on a page of its own, as the printer
// would get it, printed as soon as the page has loaded.
std::string print_page(std::string_view report);

// The page shown when every session is in use.
std::string sessions_full_page(unsigned max_sessions);

// The text of a WebSocket's closing for a cvrisk that exited with status `number`, or died of
// signal `number` when `signalled`: the code (4000 + exit status, or 4256 + signal number) and
// the reason.
struct ClosingCode {
  unsigned short code;
  std::string reason;
};
ClosingCode closing_code(bool signalled, int number);

}  // namespace cvrisk::web
