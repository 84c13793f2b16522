#include "app.hpp"
#include "util/process.hpp"

#include "util/bundle_paths.hpp"
#include "http_util.hpp"
#include "routes/route_groups.hpp"
#include "services/check_store.hpp"
#include "services/service_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>

namespace zelvora::api {
namespace fs = std::filesystem;
using services::ServiceError;

namespace {

std::string host_without_port(std::string_view host) {
  host = trim_ascii(host);
  if (host.starts_with('[')) { // [::1]:8000
    const size_t close = host.find(']');
    return ascii_lower(
        host.substr(1, close == std::string_view::npos ? host.size() - 1 : close - 1));
  }
  // A bare IPv6 address has several colons and no port.
  if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  return ascii_lower(host);
}

bool is_chunked(const httplib::Request &req) {
  return ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") !=
         std::string::npos;
}

httplib::Server::HandlerResponse refuse(httplib::Response &res, int status,
                                        const std::string &detail) {
  send_detail(res, status, detail);
  // The body was not read: the connection cannot carry another request.
  res.set_header("Connection", "close");
  return httplib::Server::HandlerResponse::Handled;
}

struct Refusal {
  int status;
  std::string detail;
};

// The checks that need only the request head: a foreign host, a foreign origin for a write,
// a chunked or oversized body where none is expected.
std::optional<Refusal> refusal_before_body(const App &app, const httplib::Request &req) {
  // A stopping service answers nothing from workers it has killed; the interface waits for the
  // restarted one as it does while the service is away.
  if (shutdown_started()) {
    return Refusal{503, "Der Prüfdienst wird beendet."};
  }
  const std::string host = req.get_header_value("Host");
  if (!is_trusted_host(host)) {
    return Refusal{400, "Invalid host header"};
  }
  // A page of another site (or another local port) must not drive the service.
  if (req.method != "GET" && req.has_header("Origin") &&
      req.get_header_value("Origin") != "http://" + host) {
    return Refusal{403, "Anfrage fremder Herkunft abgelehnt"};
  }
  const bool streaming = req.method == "POST" && app.is_streaming_path(req.path);
  if (!streaming && is_chunked(req)) {
    return Refusal{411, "Anfragen mit Chunked-Übertragung werden hier nicht angenommen"};
  }
  const unsigned long long limit =
      streaming ? app.streaming_body_limit(req.path) : MAX_REQUEST_BODY_BYTES;
  if (req.has_header("Content-Length") &&
      std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > limit) {
    return Refusal{413, streaming ? app.streaming_too_large_text(req.path) : "Anfrage zu groß"};
  }
  return std::nullopt;
}

// Modification time in whole seconds as the asset's version token; "1" when unknown.
std::string version_token(const fs::path &file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return "1";
  }
  return std::to_string(static_cast<long long>(st.st_mtim.tv_sec));
}

void replace_all(std::string &text, std::string_view what, const std::string &with) {
  for (size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

void serve_entry_page(const httplib::Request &, httplib::Response &res) {
  const fs::path web_root = repo_root() / "zelvora_web";
  std::error_code ec;
  if (!fs::is_regular_file(web_root / "index.html", ec)) {
    res.status = 503;
    res.set_content("zelvora_web/index.html not found – UI bundle missing.",
                    "text/plain; charset=utf-8");
    return;
  }
  std::string page = read_file(web_root / "index.html").value_or("");
  for (const char *asset : {"/static/css/main.css", "/static/js/main.js"}) {
    const std::string token = version_token(web_root / std::string_view(asset).substr(1));
    replace_all(page, asset, std::string(asset) + "?v=" + token);
  }
  res.set_header("Cache-Control", NO_CACHE);
  res.set_content(page, "text/html; charset=utf-8");
}

void serve_docs(const App &app, httplib::Response &res) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>" +
                     html_escape(API_TITLE) +
                     "</title><style>body{font-family:sans-serif;max-width:960px;margin:24px "
                     "auto;padding:0 16px;color:#1a1a1a}table{border-collapse:collapse;width:"
                     "100%}td,th{border:1px solid #ccc;padding:4px 8px;text-align:left}th{"
                     "background:#f4f4f4}code{font-size:14px}</style></head><body>\n<h1>" +
                     html_escape(API_TITLE) + " <small>" + html_escape(API_VERSION) +
                     "</small></h1>\n<p>" + html_escape(API_DESCRIPTION) +
                     "</p>\n<table><thead><tr><th>Methode</th><th>Pfad</th><th>Gruppe</th>"
                     "<th>Beschreibung</th></tr></thead><tbody>\n";
  for (const RouteDoc &route : app.routes()) {
    html += "<tr><td>" + html_escape(route.method) + "</td><td><code>" + html_escape(route.path) +
            "</code></td><td>" + html_escape(route.tag) + "</td><td>" + html_escape(route.summary) +
            "</td></tr>\n";
  }
  html += "</tbody></table>\n</body></html>\n";
  res.set_content(html, "text/html; charset=utf-8");
}

void handle_exception(const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
  if (shutdown_started()) { // the failure comes from the stop, not from the request
    send_detail(res, 503, "Der Prüfdienst wird beendet.");
    return;
  }
  try {
    std::rethrow_exception(ep);
  } catch (const ServiceError &e) {
    send_detail(res, e.status(), e.detail());
  } catch (const std::exception &e) {
    send_detail(res, 500, std::string("Interner Fehler: ") + e.what());
  } catch (...) {
    send_detail(res, 500, "Interner Fehler");
  }
}

} // namespace

bool is_trusted_host(std::string_view host_header) {
  const std::string host = host_without_port(host_header);
  if (host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "testserver") {
    return true;
  }
  return host.size() > std::string_view(".localhost").size() && host.ends_with(".localhost");
}

HttpServer::HttpServer() {
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::fcntl(sock, F_SETFD, FD_CLOEXEC); // no child process keeps the port
  });
}

HttpServer::~HttpServer() {
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET && !is_running()) {
    ::close(sock);
  }
}

int HttpServer::bind_loopback(int port) {
  const int bound =
      port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound > 0) {
    ::listen(svr_sock_, LISTEN_BACKLOG); // on a listening socket this only raises the backlog
  }
  return bound;
}

App::App(services::CheckStore &store) : store_(store) {}

void App::document(const char *method, RouteDoc doc) {
  doc.method = method;
  routes_.push_back(std::move(doc));
}

void App::get(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler) {
  document("GET", std::move(doc));
  server_.Get(pattern, std::move(handler));
}

void App::post(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler) {
  document("POST", std::move(doc));
  server_.Post(pattern, std::move(handler));
}

void App::post_streaming(const std::string &pattern, RouteDoc doc,
                         httplib::Server::HandlerWithContentReader handler,
                         unsigned long long max_body_bytes,
                         std::function<std::string()> too_large) {
  document("POST", std::move(doc));
  streaming_patterns_.push_back({pattern, max_body_bytes, std::move(too_large)});
  server_.Post(pattern, std::move(handler));
}

void App::put(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler) {
  document("PUT", std::move(doc));
  server_.Put(pattern, std::move(handler));
}

void App::del(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler) {
  document("DELETE", std::move(doc));
  server_.Delete(pattern, std::move(handler));
}

bool App::is_streaming_path(const std::string &path) const {
  return streaming_body_limit(path) > 0;
}

unsigned long long App::streaming_body_limit(const std::string &path) const {
  for (const StreamingRoute &route : streaming_patterns_) {
    if (route.pattern == path) {
      return route.max_body_bytes;
    }
  }
  return 0;
}

std::string App::streaming_too_large_text(const std::string &path) const {
  for (const StreamingRoute &route : streaming_patterns_) {
    if (route.pattern == path && route.too_large) {
      return route.too_large();
    }
  }
  return "Anfrage zu groß";
}

std::unique_ptr<App> create_app() { return create_app(services::check_store()); }

std::unique_ptr<App> create_app(services::CheckStore &store) {
  auto app = std::make_unique<App>(store);
  App *self = app.get();
  HttpServer &server = app->server();

  server.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREAD_COUNT); };
  server.set_tcp_nodelay(true); // small JSON answers must not wait for delayed ACKs
  // The library's limit is the largest any route takes; each route's own limit is checked
  // before its body is read (refusal_before_body).
  server.set_payload_max_length(MAX_BATCH_BODY_BYTES);

  // Runs before any body is read and before static files are served.
  server.set_pre_routing_handler([self](const httplib::Request &req, httplib::Response &res) {
    if (const auto refusal = refusal_before_body(*self, req)) {
      return refuse(res, refusal->status, refusal->detail);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that asks before sending its body ("Expect: 100-continue", as curl does for
  // large uploads) gets the refusal instead of "100 Continue", so it never starts sending
  // a body that would then be cut off by the closing connection.
  server.set_expect_100_continue_handler(
      [self](const httplib::Request &req, httplib::Response &res) {
        if (const auto refusal = refusal_before_body(*self, req)) {
          refuse(res, refusal->status, refusal->detail);
          return refusal->status;
        }
        return 100;
      });
  server.set_exception_handler(handle_exception);
  server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty()) {
      send_detail(res, res.status, res.status == 404 ? "Not Found" : "Fehler");
    }
  });

  for (const RouteGroup &group : route_groups()) {
    group.register_routes(*app);
  }

  const fs::path static_dir = repo_root() / "zelvora_web" / "static";
  std::error_code ec;
  if (fs::is_directory(static_dir, ec)) {
    server.set_mount_point("/static", static_dir.string(), {{"Cache-Control", NO_CACHE}});
  }

  server.Get("/", serve_entry_page);
  server.Get("/docs",
             [self](const httplib::Request &, httplib::Response &res) { serve_docs(*self, res); });
  return app;
}

} // namespace zelvora::api
