/*
 * Runs cvrisk in a browser tab: each WebSocket session is joined to a cvrisk process on its own
 * pty, and plain HTTP requests get page files and reports. A connection's requests go through
 * Gateway::answer, which either gives a response or moves the stream into a new TerminalSession.
 * The session then copies pty output to the browser and keys back, and finishes only once the
 * process is reaped and its pty is done with, in either order. serve() runs the handlers on one
 * thread, so the shared maps, counters and flags need no locks. Asynchronous objects stay alive
 * through the shared_ptr that their pending handlers hold.
 */
#include "gateway_linux.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74's Asio uses std::exchange without including <utility> under C++20, so it comes
// first, out of the sorted order.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "pty_child_linux.h"
#include "routes.h"
#include "session_folders_posix.h"

namespace cvrisk::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A browser that has not sent its request, or finished the WebSocket handshake, by then is
// dropped.
constexpr auto kRequestTimeout = 30s;
// After SIGHUP, cvrisk is given this long before SIGKILL.
constexpr auto kHangUpGrace = 2s;
// After cvrisk's end, what it wrote is forwarded until the pty is closed, or until nothing has
// come for this long (something it started may still hold the pty).
constexpr auto kDrainTime = 500ms;
// At shutdown, the runs' ends are awaited this long.
constexpr auto kShutdownGrace = 3s;

void log_line(const std::string& line) {
  const std::string text = "cvrisk-web: " + line + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

// getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until all 16 are filled. Any other error throws, and start_session turns that into a failed
// start.
std::string new_session_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  return session_id_from(bytes);
}

// The WebSocket's closing for cvrisk's end as waitpid tells it.
ClosingCode closing_of(int wait_status) {
  // A run killed by SIGKILL gives closing_code(true, 9); one that exits with status 0 gives
  // closing_code(false, 0).
  return WIFSIGNALED(wait_status) ? closing_code(true, WTERMSIG(wait_status))
                                  : closing_code(false, WEXITSTATUS(wait_status));
}

class Gateway;

// One browser tab's run: a WebSocket on one side, cvrisk's pty on the other.
class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  // Takes over the connection and the pty's master descriptor; cvrisk is already running by then.
  TerminalSession(Gateway& gateway, beast::tcp_stream stream, std::string id, PtyChild child);

  // Beast builds its answer to the upgrade at once; `request` need not outlive the call.
  void start(const http::request<http::string_body>& request);
  // waitpid has reaped cvrisk.
  void child_ended(int wait_status);
  // Ends cvrisk: SIGHUP, then SIGKILL if it is still there.
  void hang_up();

 private:
  void on_accepted(beast::error_code error);
  void read_pty();
  void on_pty_read(beast::error_code error, std::size_t size);
  void read_socket();
  void on_socket_read(beast::error_code error);
  void socket_gone();
  void arm_drain();
  void pty_done();
  void finish();

  Gateway& gateway_;
  websocket::stream<beast::tcp_stream> socket_;
  asio::posix::stream_descriptor pty_;
  std::string id_;
  pid_t pid_;
  // A member, not a local, because the asynchronous write reads it after on_accepted has returned.
  std::string hello_;
  // One buffer is enough: the next pty read starts only after the write of the last chunk has
  // completed.
  std::array<char, 4096> output_{};
  // Holds one browser message until the pty has taken all of it; cleared before the next read.
  beast::flat_buffer keys_;
  asio::steady_timer kill_timer_;
  asio::steady_timer drain_timer_;
  // True from a successful handshake until the first socket error or the end of the closing.
  bool socket_open_ = false;
  bool hung_up_ = false;
  bool child_ended_ = false;
  // Set when the drain time runs out, so that read_pty starts no further read.
  bool drained_ = false;
  bool pty_done_ = false;
  bool finished_ = false;
  // Meaningful only once child_ended_ is true.
  int wait_status_ = 0;
};

// One HTTP connection: page files, reports, and the upgrade to a session.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(Gateway& gateway, tcp::socket socket)
      : gateway_(gateway), stream_(std::move(socket)) {}
  void start() { read(); }

 private:
  void read();
  void on_read(beast::error_code error);
  void respond(http::response<http::string_body> response);

  Gateway& gateway_;
  beast::tcp_stream stream_;
  // Kept from one request to the next, since a read may already have taken in bytes of the
  // following request.
  beast::flat_buffer buffer_;
  // A parser serves for one message only, so read() builds a new one for each request.
  std::optional<http::request_parser<http::string_body>> parser_;
};

// Owns the listening socket, the signals and the record of sessions. Its handlers capture a bare
// `this`, so it has to stay in place for as long as the io_context runs.
class Gateway {
 public:
  // `listening` is a socket that already listens, and `ipv6` must match its family. SIGCHLD is
  // registered here, before any run can start, so no child's end is missed. `setup` is kept by
  // reference and must outlive the gateway.
  Gateway(asio::io_context& io, int listening, bool ipv6, const GatewaySetup& setup)
      : io_(io),
        setup_(setup),
        acceptor_(io, ipv6 ? tcp::v6() : tcp::v4(), listening),
        signals_(io, SIGTERM, SIGINT, SIGHUP),
        children_(io, SIGCHLD),
        accept_timer_(io),
        expiry_timer_(io),
        shutdown_timer_(io),
        folders_("") {}

  void start() {
    accept();
    // Waited for once, so stop() runs once; the set still catches later signals, which then do not
    // kill the gateway by their default action.
    signals_.async_wait([this](beast::error_code error, int signal) {
      if (!error) stop(signal);
    });
    wait_for_children();
  }

  const GatewaySetup& setup() const { return setup_; }

  // The answer to a plain request, or nothing for a WebSocket upgrade that was taken over.
  std::optional<http::response<http::string_body>> answer(http::request<http::string_body>& request,
                                                          beast::tcp_stream& stream);

  // Starts the time for which the report can still be fetched: keep_reports seconds from now.
  void session_ended(const std::string& id) {
    folders_.ended(
        id, SessionFolders::Clock::now() + std::chrono::seconds(setup_.options.keep_reports));
    arm_expiry();
  }

  // A session has sent its last frame, or has no browser to send it to.
  void session_done() {
    --active_;
    if (stopping_ && active_ == 0) finish_shutdown();
  }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
      // Closing the acceptor completes the pending accept with an error; without this return the
      // handler would go on accepting on a closed socket.
      if (stopping_) return;
      if (!error) {
        std::make_shared<HttpConnection>(*this, std::move(socket))->start();
      } else if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        // Out of descriptors: try again shortly rather than spin on the same error.
        log_line("accept: " + error.message());
        accept_timer_.expires_after(100ms);
        accept_timer_.async_wait([this](beast::error_code waited) {
          if (!waited) accept();
        });
        // The timer's handler calls accept() later; falling through would put a second accept
        // beside it.
        return;
      }
      accept();
    });
  }

  void wait_for_children() {
    children_.async_wait([this](beast::error_code error, int) {
      if (error) return;
      int status = 0;
      pid_t pid = 0;
      // Pending SIGCHLDs merge, so one may stand for several ended children: reap until none is
      // left. WNOHANG keeps the event loop from blocking on those still running.
      while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        const auto entry = running_.find(pid);
        if (entry == running_.end()) continue;
        // This copy keeps the session alive once its map entry is gone. The entry goes first, so
        // that running_ never holds a reaped pid, which the system may give to another process.
        const std::shared_ptr<TerminalSession> session = entry->second;
        running_.erase(entry);
        session->child_ended(status);
      }
      wait_for_children();
    });
  }

  void arm_expiry() {
    const auto next = folders_.next_expiry();
    if (!next) return;
    // Setting a new time cancels the earlier wait, whose handler then returns on its error, so
    // only one wait is in force however often this is called.
    expiry_timer_.expires_at(*next);
    expiry_timer_.async_wait([this](beast::error_code error) {
      if (error) return;
      folders_.remove_expired(SessionFolders::Clock::now());
      arm_expiry();
    });
  }

  void stop(int signal) {
    log_line("signal " + std::to_string(signal) + ": ending every run");
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_timer_.cancel();
    // hang_up only signals and sets a timer; entries leave running_ later, in the SIGCHLD handler,
    // so the loop's iterators stay valid.
    for (const auto& [pid, session] : running_) session->hang_up();
    if (active_ == 0) {
      finish_shutdown();
      return;
    }
    // Longer than the hang-up grace: a run that ignores SIGHUP is killed after 2 s, which leaves 1
    // s for reaping it, draining its pty and sending the closing frame.
    shutdown_timer_.expires_after(kShutdownGrace);
    shutdown_timer_.async_wait([this](beast::error_code error) {
      if (!error) finish_shutdown();
    });
  }

  void finish_shutdown() {
    // All are killed before the first is awaited, so the blocking waits overlap. Entries are left
    // here only when the shutdown time ran out.
    for (const auto& [pid, session] : running_) kill(pid, SIGKILL);
    for (const auto& [pid, session] : running_) waitpid(pid, nullptr, 0);
    running_.clear();
    // Makes io.run() return, and with it serve().
    io_.stop();
  }

  std::shared_ptr<TerminalSession> start_session(beast::tcp_stream& stream,
                                                 http::request<http::string_body>& request);

  asio::io_context& io_;
  const GatewaySetup& setup_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::signal_set children_;
  asio::steady_timer accept_timer_;
  asio::steady_timer expiry_timer_;
  asio::steady_timer shutdown_timer_;
  SessionFolders folders_;
  // Runs not yet reaped, by pid; max_sessions limits their number. A session leaves this map
  // before it leaves active_, so active_ == 0 means that no run is left here either.
  std::map<pid_t, std::shared_ptr<TerminalSession>> running_;
  // Sessions started and not yet done: shutdown waits for their closing frames.
  std::size_t active_ = 0;
  bool stopping_ = false;
};

http::response<http::string_body> make_response(const http::request<http::string_body>& request,
                                                http::status status, std::string_view type,
                                                std::string body) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, type);
  response.keep_alive(request.keep_alive());
  const bool head = request.method() == http::verb::head;
  // Taken before the body is moved away. A HEAD answer states the length that GET would send, but
  // carries no body: for "Not found\n" it says 10 and sends nothing.
  response.content_length(body.size());
  if (!head) response.body() = std::move(body);
  return response;
}

http::response<http::string_body> not_found(const http::request<http::string_body>& request) {
  return make_response(request, http::status::not_found, "text/plain; charset=utf-8",
                       "Not found\n");
}

std::optional<http::response<http::string_body>> Gateway::answer(
    http::request<http::string_body>& request, beast::tcp_stream& stream) {
  // Upgrades are settled first and are taken on the Socket route alone; everything after that
  // block is plain HTTP. Nothing returned means that the stream has been moved into a session.
  const Route route = route_for(request.target());
  if (websocket::is_upgrade(request)) {
    if (route.kind != RouteKind::Socket) return not_found(request);
    // Browsers do not hold WebSockets to the same-origin rule, so the server itself has to compare
    // Origin with Host.
    if (!origin_allowed(request[http::field::origin], request[http::field::host])) {
      return make_response(request, http::status::forbidden, "text/plain; charset=utf-8",
                           "Forbidden: the WebSocket's Origin is not this page's own\n");
    }
    // With a limit of 4, the fifth upgrade is refused while four runs are unreaped. A run whose
    // tab has closed still counts until its process has ended.
    if (running_.size() >= setup_.options.max_sessions) {
      return make_response(request, http::status::service_unavailable, "text/html; charset=utf-8",
                           sessions_full_page(setup_.options.max_sessions));
    }
    // A connection accepted before the shutdown may still send a request, so stopping_ is tested
    // before anything is started. On failure the stream has not been moved, and the answer can
    // still go out on it.
    if (stopping_ || !start_session(stream, request)) {
      return make_response(request, http::status::internal_server_error,
                           "text/plain; charset=utf-8", "cvrisk could not be started\n");
    }
    return std::nullopt;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = make_response(request, http::status::method_not_allowed,
                                  "text/plain; charset=utf-8", "Method not allowed\n");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  switch (route.kind) {
    case RouteKind::Page:
      // Tells the user at once instead of serving a page whose WebSocket would be refused. It
      // reserves no place: the test at the upgrade decides.
      if (running_.size() >= setup_.options.max_sessions) {
        return make_response(request, http::status::service_unavailable, "text/html; charset=utf-8",
                             sessions_full_page(setup_.options.max_sessions));
      }
      [[fallthrough]];
    case RouteKind::File: {
      auto response = make_response(request, http::status::ok, route.file->content_type,
                                    setup_.files.at(std::string(route.file->url)));
      // The browser may store the file but must ask again before using it.
      response.set(http::field::cache_control, "no-cache");
      return response;
    }
    case RouteKind::Report:
    case RouteKind::Print: {
      const std::optional<std::string> report = folders_.report(route.session);
      if (!report) return not_found(request);
      const bool print = route.kind == RouteKind::Print;
      auto response =
          make_response(request, http::status::ok,
                        print ? "text/html; charset=utf-8" : "text/plain; charset=utf-8",
                        print ? print_page(*report) : *report);
      if (!print) {
        response.set(http::field::content_disposition,
                     "attachment; filename=\"cvrisk-report.txt\"");
      }
      // A person's health report stays out of shared caches.
      response.set(http::field::cache_control, "no-store");
      return response;
    }
    case RouteKind::Socket:
      return make_response(request, http::status::bad_request, "text/plain; charset=utf-8",
                           "This address takes a WebSocket only\n");
    case RouteKind::NotFound:
      break;
  }
  return not_found(request);
}

std::shared_ptr<TerminalSession> Gateway::start_session(beast::tcp_stream& stream,
                                                        http::request<http::string_body>& request) {
  // Declared outside the try block so that the handler can tell whether an id had been made.
  std::string id;
  PtyChild child;
  try {
    id = new_session_id();
    const std::string folder = folders_.make(id);
    child = start_in_pty(setup_.cvrisk, folder, setup_.environment);
  } catch (const std::exception& error) {
    log_line(std::string("cannot start a session: ") + error.what());
    // A folder may already exist under this id; an end time of now makes it due at the next
    // removal of expired folders.
    if (!id.empty()) folders_.ended(id, SessionFolders::Clock::now());
    return nullptr;
  }
  log_line("session " + id + ": cvrisk started, pid " + std::to_string(child.pid));
  auto session = std::make_shared<TerminalSession>(*this, std::move(stream), id, child);
  // The child starts and is entered here within one handler, so the SIGCHLD handler cannot run in
  // between and meet an unknown pid, even if cvrisk ends at once.
  running_[child.pid] = session;
  ++active_;
  session->start(request);
  return session;
}

// socket_ must be declared before pty_ and the timers, since they are built from its executor.
TerminalSession::TerminalSession(Gateway& gateway, beast::tcp_stream stream, std::string id,
                                 PtyChild child)
    : gateway_(gateway),
      socket_(std::move(stream)),
      pty_(socket_.get_executor(), child.master),
      id_(std::move(id)),
      pid_(child.pid),
      kill_timer_(socket_.get_executor()),
      drain_timer_(socket_.get_executor()) {}

void TerminalSession::start(const http::request<http::string_body>& request) {
  // Turns off the 30-second deadline left from reading the request, which would otherwise cut the
  // session; the WebSocket's own timeouts take over.
  beast::get_lowest_layer(socket_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kRequestTimeout;
  timeout.idle_timeout = std::chrono::seconds(gateway_.setup().options.ping_timeout);
  // Pings at half the idle time: a live browser answers them, so only a silent one times out.
  timeout.keep_alive_pings = true;
  socket_.set_option(timeout);
  // A message above 65,536 bytes fails the read, and that ends the session like any other socket
  // error.
  socket_.read_message_max(std::size_t{64} * 1024);
  socket_.async_accept(
      request, [self = shared_from_this()](beast::error_code error) { self->on_accepted(error); });
}

void TerminalSession::on_accepted(beast::error_code error) {
  // cvrisk is already running, so a failed handshake hangs it up and still reads its pty to the
  // end; that is how the session reaches finish().
  if (error) {
    socket_gone();
    read_pty();
    return;
  }
  socket_open_ = true;
  hello_ = "{\"session\":\"" + id_ + "\"}";
  socket_.text(true);
  // Pty reading waits for this write: Beast allows one write at a time, and the id has to come
  // before any output. Output then goes in binary frames, because a chunk may end inside a UTF-8
  // character, which a text message may not.
  socket_.async_write(asio::buffer(hello_),
                      [self = shared_from_this()](beast::error_code written, std::size_t) {
                        if (written) self->socket_gone();
                        self->socket_.binary(true);
                        self->read_pty();
                        if (self->socket_open_) self->read_socket();
                      });
}

void TerminalSession::read_pty() {
  // The drain timer's cancel reaches only a read that is pending. If it fired during a socket
  // write, this test ends the reading instead.
  if (drained_) {
    pty_done();
    return;
  }
  pty_.async_read_some(asio::buffer(output_),
                       [self = shared_from_this()](beast::error_code error, std::size_t size) {
                         self->on_pty_read(error, size);
                       });
}

void TerminalSession::on_pty_read(beast::error_code error, std::size_t size) {
  // EIO once cvrisk and all it started have closed the terminal; a cancel once drained.
  if (error) {
    pty_done();
    return;
  }
  // Each chunk restarts the 500 ms: output that comes 400 ms after the end moves the limit to 900
  // ms.
  if (child_ended_) arm_drain();
  if (!socket_open_) {
    // No browser any more: what cvrisk writes is dropped so that it is never stuck writing.
    read_pty();
    return;
  }
  // Reading on only after the write lets a slow browser hold cvrisk back through a full pty,
  // rather than letting output pile up in memory.
  socket_.async_write(asio::buffer(output_.data(), size),
                      [self = shared_from_this()](beast::error_code written, std::size_t) {
                        if (written) self->socket_gone();
                        self->read_pty();
                      });
}

void TerminalSession::read_socket() {
  socket_.async_read(keys_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->on_socket_read(error);
  });
}

void TerminalSession::on_socket_read(beast::error_code error) {
  if (error) {
    socket_gone();
    return;
  }
  // Keys have nowhere to go now, but reading continues because Beast handles pings and the
  // browser's close frame only during a read.
  if (child_ended_ || pty_done_) {
    keys_.clear();
    read_socket();
    return;
  }
  // Writes the whole message before the next is read, which keeps keys in order and leaves keys_
  // untouched while the write uses it.
  asio::async_write(pty_, keys_.data(),
                    [self = shared_from_this()](beast::error_code written, std::size_t) {
                      self->keys_.clear();
                      if (written) return;
                      self->read_socket();
                    });
}

// May be called more than once, from a failed read and a failed write; hang_up acts only the first
// time.
void TerminalSession::socket_gone() {
  socket_open_ = false;
  hang_up();
}

void TerminalSession::hang_up() {
  // After reaping, the pid may belong to another process, so no signal may be sent to it.
  if (child_ended_ || hung_up_) return;
  hung_up_ = true;
  log_line("session " + id_ + ": hanging up cvrisk");
  kill(pid_, SIGHUP);
  kill_timer_.expires_after(kHangUpGrace);
  kill_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    // child_ended cancels the timer, but a handler already queued still runs without an error,
    // hence the second test of child_ended_.
    if (!error && !self->child_ended_) kill(self->pid_, SIGKILL);
  });
}

void TerminalSession::child_ended(int wait_status) {
  child_ended_ = true;
  wait_status_ = wait_status;
  kill_timer_.cancel();
  log_line("session " + id_ + ": cvrisk ended, " + closing_of(wait_status).reason);
  // If the pty was done first, this was the last thing awaited. Otherwise output may still be on
  // its way, and the drain time bounds the wait for it.
  if (pty_done_) {
    finish();
    return;
  }
  arm_drain();
}

void TerminalSession::arm_drain() {
  drain_timer_.expires_after(kDrainTime);
  // Restarting the timer cancels the earlier wait, so `error` is set for every wait but the last.
  drain_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (error) return;
    self->drained_ = true;
    self->pty_.cancel();
  });
}

void TerminalSession::pty_done() {
  if (pty_done_) return;
  pty_done_ = true;
  // If cvrisk has not been reaped yet, child_ended calls finish() later, when the wait status is
  // known.
  if (child_ended_) finish();
}

void TerminalSession::finish() {
  if (finished_) return;
  finished_ = true;
  drain_timer_.cancel();
  beast::error_code ignored;
  pty_.close(ignored);
  gateway_.session_ended(id_);
  // With no browser there is no closing frame to wait for, so the session counts as done at once.
  if (!socket_open_) {
    gateway_.session_done();
    return;
  }
  const ClosingCode closing = closing_of(wait_status_);
  // No other write can be under way, as Beast requires: pty_done_ is set only between socket
  // writes.
  socket_.async_close(
      websocket::close_reason(static_cast<websocket::close_code>(closing.code), closing.reason),
      [self = shared_from_this()](beast::error_code) {
        self->socket_open_ = false;
        // Called whether or not the closing succeeded; otherwise active_ would not reach zero and
        // a shutdown would wait out its full time.
        self->gateway_.session_done();
      });
}

void HttpConnection::read() {
  parser_.emplace();
  // A body above 4096 bytes fails the read, and on_read then drops the connection.
  parser_->body_limit(4096);
  // Set anew for each request, so it also limits how long a kept-alive connection may sit idle.
  stream_.expires_after(kRequestTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
}

void HttpConnection::on_read(beast::error_code error) {
  // Covers the client's ordinary closing and the timeout as well as malformed requests; none of
  // them gets an answer.
  if (error) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return;
  }
  http::request<http::string_body> request = parser_->release();
  std::optional<http::response<http::string_body>> response = gateway_.answer(request, stream_);
  // Without a response the stream now belongs to a session; no new read is started, and this
  // object goes when its handler does.
  if (response) respond(std::move(*response));
}

void HttpConnection::respond(http::response<http::string_body> response) {
  // The write uses the message after this function returns, so the handler shares its ownership.
  auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
  http::async_write(stream_, *shared,
                    [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                      // need_eof is true when the connection is not to be kept alive, as when the
                      // client sent "Connection: close"; the end of sending then tells the client
                      // that the answer is complete.
                      if (error || shared->need_eof()) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        return;
                      }
                      self->read();
                    });
}

}  // namespace

// Blocks until a signal has ended the runs, then gives 0; gives 1 if the gateway could not be set
// up.
int serve(int listening, bool ipv6, const GatewaySetup& setup) {
  // Declared before the gateway and so destroyed after it, because the acceptor, signal sets and
  // timers must not outlive their context. The 1 tells Asio that one thread will run it.
  asio::io_context io(1);
  std::optional<Gateway> gateway;
  try {
    gateway.emplace(io, listening, ipv6, setup);
  } catch (const std::exception& error) {
    log_line(std::string("cannot start: ") + error.what());
    return 1;
  }
  gateway->start();
  log_line("listening on " + setup.url);
  io.run();
  return 0;
}

}  // namespace cvrisk::web
