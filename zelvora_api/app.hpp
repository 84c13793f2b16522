#pragma once
// The HTTP application: JSON API under /api, the entry page and the static interface.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::services {
class CheckStore;
}

namespace zelvora::api {

inline constexpr std::string_view API_TITLE = "zelvora-pdf API";
inline constexpr std::string_view API_DESCRIPTION =
    "Lokale Web-API für die PDF-Barrierefreiheits-Prüfung. Läuft ausschließlich auf 127.0.0.1, "
    "keine externen Calls, keine Telemetrie. Open Source – siehe README.md.";
inline constexpr std::string_view API_VERSION = "0.1.0-mvp";

// Threads serving blocking requests (the library's default is far too small for polling
// under long requests).
inline constexpr size_t SERVER_THREAD_COUNT = 256;
// Bodies of every route but the uploads are small JSON records.
inline constexpr size_t MAX_REQUEST_BODY_BYTES = 16u << 20;
// The largest body of all: a batch of 15 files of up to 100 MB each, with its form framing.
inline constexpr unsigned long long MAX_BATCH_BODY_BYTES =
    15ull * 104857600ull + MAX_REQUEST_BODY_BYTES;

// The library's server with a listening backlog fit for a page that polls with many
// connections at once (the packaged library listens with a backlog of 5, so a burst of new
// connections waits a whole second for the retransmitted handshake).
//
// The library would also set SO_REUSEPORT, which lets a second instance listen on the same port
// and receive half of the connections; only SO_REUSEADDR is set here, so a taken port is refused
// and the next one tried.
class HttpServer : public httplib::Server {
public:
  static constexpr int LISTEN_BACKLOG = 512;
  HttpServer();
  // A port bound but never served (the launcher could not open a window, a test) is released.
  ~HttpServer() override;
  // Binds 127.0.0.1:port (0: any free port); the port bound, or -1.
  int bind_loopback(int port);
};

struct RouteDoc {
  std::string method;
  std::string path; // as documented, e.g. /api/checks/{check_id}/progress
  std::string tag;
  std::string summary;
};

class App {
public:
  explicit App(services::CheckStore &store);
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  HttpServer &server() { return server_; }
  services::CheckStore &store() { return store_; }
  const std::vector<RouteDoc> &routes() const { return routes_; }

  // Registers a route; `pattern` is the matching regular expression, `doc` its documentation.
  void get(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler);
  void post(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler);
  // `max_body_bytes`: the largest declared body the route accepts (413 before it is read,
  // with `too_large` as the refusal text when given, else "Anfrage zu groß").
  void post_streaming(const std::string &pattern, RouteDoc doc,
                      httplib::Server::HandlerWithContentReader handler,
                      unsigned long long max_body_bytes,
                      std::function<std::string()> too_large = nullptr);
  void put(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler);
  void del(const std::string &pattern, RouteDoc doc, httplib::Server::Handler handler);

  // Paths whose POST body may be streamed (chunked and up to the upload limit); streaming
  // routes are registered with literal paths.
  bool is_streaming_path(const std::string &path) const;
  // The refusal text of a streaming route's declared body over its limit.
  std::string streaming_too_large_text(const std::string &path) const;
  // The body limit of a streaming path; 0 for other paths.
  unsigned long long streaming_body_limit(const std::string &path) const;

private:
  void document(const char *method, RouteDoc doc);

  HttpServer server_;
  services::CheckStore &store_;
  std::vector<RouteDoc> routes_;
  struct StreamingRoute {
    std::string pattern;
    unsigned long long max_body_bytes = 0;
    std::function<std::string()> too_large;
  };
  std::vector<StreamingRoute> streaming_patterns_;
};

// Builds the application on `store` (the process-wide check store by default).
std::unique_ptr<App> create_app();
std::unique_ptr<App> create_app(services::CheckStore &store);

// Trusted-host rule: 127.0.0.1, localhost, ::1, testserver and *.localhost, port ignored.
bool is_trusted_host(std::string_view host_header);

} // namespace zelvora::api
