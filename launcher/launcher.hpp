#pragma once
// The desktop launcher's pieces that need no window: port choice, the PDF given at start, the
// interface addresses, the bundled Java runtime, the banner, the readiness wait and opening the
// default browser.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvora::api {
class HttpServer;
}

namespace zelvora::launcher {

inline constexpr const char *kPrefix = "[ZelvoraPDF] ";
inline constexpr int kFirstPort = 8000;
inline constexpr int kLastPort = 8010;
inline constexpr std::chrono::seconds kReadinessWait{45};

// Binds the first free port of 8000, 8001 … 8010 and keeps the socket bound, so that no other
// program can take the port between the choice and serving. Writes the fallback message to
// `out` and, when no port binds, the refusal to `err`. The port, or 0 when none is free.
int choose_port(api::HttpServer &server, std::ostream &out, std::ostream &err);

// The first argument that ends in ".pdf" (any case) and names an existing file, made absolute.
std::optional<std::filesystem::path> pdf_to_open(const std::vector<std::string> &args);

// "http://127.0.0.1:<port>/"
std::string service_root(int port);

// The root, then "?open=<path percent-encoded, slashes kept>&" when a PDF is given, then
// "_cb=<seconds since 1970>".
std::string load_address(int port, const std::optional<std::filesystem::path> &pdf,
                         std::time_t now);

// Percent-encodes everything but letters, digits, "_.-~" and "/".
std::string encode_path(const std::string &path);

// In an installation that carries jre/bin/java: JAVA_HOME set to it and its bin put first on
// PATH (children inherit both). The runtime's root, or nothing.
std::optional<std::filesystem::path> activate_bundled_java();

struct JavaProbe {
  bool available = false;
  std::string text; // the version line, or why Java is missing
};

// `java -version` (5 s): its first line, or why it could not run.
JavaProbe probe_java();

void print_banner(std::ostream &out, int port, const std::optional<std::filesystem::path> &jre,
                  const JavaProbe &java);

// Requests the root until it answers 200 (each request at most 5 s, 0.25 s between attempts).
bool wait_until_ready(int port, std::chrono::milliseconds limit = kReadinessWait);

// Request logging by ZELVORA_LOG_LEVEL: "debug" writes every request to standard output; any
// other level (default "info") only answers with a server error (5xx), to standard error.
void install_request_log(api::HttpServer &server, const char *level);

// Opens `url` in the default browser: the program named by $BROWSER when set, else xdg-open.
// The browser is started on its own, outside this program's process groups. False when it could
// not be started.
bool open_in_browser(const std::string &url);

// --- macOS (not built on Linux; the pure parts are tested everywhere) ----------------------

// True when the system started the application from a quarantined copy (App Translocation:
// the installer image or the downloads folder), where the bundled validator cannot work.
bool is_translocated(const std::filesystem::path &executable);

// The text of the installation warning dialog shown then.
std::string install_warning_text(std::string_view version);

} // namespace zelvora::launcher
