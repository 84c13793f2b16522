#include "launcher.hpp"

#include "app.hpp"
#include "util/bundle_paths.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <httplib.h>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelvora::launcher {

namespace fs = std::filesystem;

int choose_port(api::HttpServer &server, std::ostream &out, std::ostream &err) {
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (server.bind_loopback(port) > 0) {
      if (port != kFirstPort) {
        out << kPrefix << "Port " << kFirstPort << " belegt, weiche auf " << port << " aus."
            << std::endl;
      }
      return port;
    }
  }
  err << kPrefix << "Keine freien Ports zwischen " << kFirstPort << " und " << kLastPort
      << " gefunden. Bitte andere Anwendungen schliessen und neu starten." << std::endl;
  return 0;
}

std::optional<fs::path> pdf_to_open(const std::vector<std::string> &args) {
  for (const std::string &arg : args) {
    std::error_code ec;
    if (ends_with_ci(arg, ".pdf") && fs::is_regular_file(arg, ec)) {
      return fs::absolute(arg, ec).lexically_normal();
    }
  }
  return std::nullopt;
}

std::string service_root(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string encode_path(const std::string &path) {
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string load_address(int port, const std::optional<fs::path> &pdf, std::time_t now) {
  std::string address = service_root(port) + "?";
  if (pdf) {
    address += "open=" + encode_path(pdf->string()) + "&";
  }
  return address + "_cb=" + std::to_string(static_cast<long long>(now));
}

std::optional<fs::path> activate_bundled_java() {
  if (!is_packaged()) {
    return std::nullopt;
  }
  const fs::path jre = repo_root() / "jre";
  std::error_code ec;
  if (!fs::is_regular_file(jre / "bin" / "java", ec)) {
    return std::nullopt;
  }
  ::setenv("JAVA_HOME", jre.c_str(), 1);
  const char *path = std::getenv("PATH");
  const std::string bin = (jre / "bin").string();
  ::setenv("PATH", (path && *path ? bin + ":" + path : bin).c_str(), 1);
  return jre;
}

JavaProbe probe_java() {
  const auto java = find_on_path("java");
  if (!java) {
    return {false, "java-Binary nicht im PATH"};
  }
  ProcessSpec spec;
  spec.argv = {java->string(), "-version"};
  spec.timeout = std::chrono::seconds(5);
  const ProcessOutcome run = run_process(spec);
  if (!run.started) {
    return {false, "java-Aufruf fehlgeschlagen: " + run.start_error};
  }
  if (run.timed_out) {
    return {false, "java-Aufruf fehlgeschlagen: Zeitlimit von 5 Sekunden überschritten"};
  }
  const std::string &text = run.err.empty() ? run.out : run.err;
  std::string first = std::string(trim_ascii(text.substr(0, text.find('\n'))));
  return {true, first.empty() ? "(Version unbekannt)" : first};
}

void print_banner(std::ostream &out, int port, const std::optional<fs::path> &jre,
                  const JavaProbe &java) {
  const std::string rule(60, '=');
  out << rule
      << "\n  ZelvoraPDF — lokale Barrierefreiheits-Prüfung\n  Server: " << service_root(port)
      << "\n";
  if (jre) {
    out << "  Bundled JRE: " << jre->string() << "\n";
  }
  if (java.available) {
    out << "  Java: OK — " << java.text << "\n";
  } else {
    out << "  [!] Java nicht gefunden — veraPDF-Prüfung wird nicht\n"
        << "      funktionieren (" << java.text << ").\n"
        << "      Bitte Adoptium Temurin 11+ installieren:\n"
        << "      https://adoptium.net/temurin/releases/?version=11\n";
  }
  out << rule << std::endl;
}

bool wait_until_ready(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto res = client.Get("/"); res && res->status == 200) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

void install_request_log(api::HttpServer &server, const char *level) {
  const bool debug = level && std::string_view(level) == "debug";
  server.set_logger([debug](const httplib::Request &req, const httplib::Response &res) {
    if (debug) {
      std::cout << kPrefix << req.method << " " << req.path << " " << res.status << std::endl;
    } else if (res.status >= 500) {
      std::cerr << kPrefix << req.method << " " << req.path << " " << res.status << std::endl;
    }
  });
}

namespace {

// Starts argv detached: a new session, standard streams on /dev/null, not waited for. Reports
// whether exec succeeded (through a close-on-exec pipe).
bool spawn_detached(const std::vector<std::string> &argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) {
      ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(null, fd);
    }
    // The browser must not hold this program's sockets (the port) after it ends.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<char *> args;
    for (const std::string &a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int error = 0;
  const bool failed = ::read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
  ::close(report[0]);
  return !failed;
}

} // namespace

bool open_in_browser(const std::string &url) {
  // $BROWSER: a list of commands separated by ":"; the first is used, "%s" stands for the URL
  // (appended when absent). Split on white space, never given to a shell.
  if (const char *browser = std::getenv("BROWSER"); browser && *browser) {
    std::string command = browser;
    command = command.substr(0, command.find(':'));
    std::vector<std::string> argv;
    std::istringstream words(command);
    bool placed = false;
    for (std::string word; words >> word;) {
      if (const size_t at = word.find("%s"); at != std::string::npos) {
        word.replace(at, 2, url);
        placed = true;
      }
      argv.push_back(word);
    }
    if (!argv.empty()) {
      if (!placed) {
        argv.push_back(url);
      }
      return spawn_detached(argv);
    }
  }
  return spawn_detached({"xdg-open", url});
}

bool is_translocated(const fs::path &executable) {
  return ascii_lower(executable.string()).find("/apptranslocation/") != std::string::npos;
}

std::string install_warning_text(std::string_view version) {
  const std::string shown = version.empty() ? "…" : std::string(version);
  return "ZelvoraPDF wurde nicht richtig installiert.\n\n"
         "Die App wurde aus dem Installations-Fenster (DMG) gestartet und kann so nicht arbeiten "
         "– sie muss im Ordner „Programme“ liegen.\n\n"
         "So installieren Sie ZelvoraPDF richtig:\n\n"
         "1. Die Datei „ZelvoraPDF-macOS-arm64-" +
         shown +
         ".dmg“ (meist im Ordner „Downloads“) per Doppelklick öffnen – das Installationspaket "
         "öffnet ein neues Fenster.\n\n"
         "2. Im neuen Fenster das ZelvoraPDF-Symbol auf den Ordner „Programme“ ziehen (dem Pfeil "
         "folgen) – nicht die .dmg-Datei selbst.\n\n"
         "3. ZelvoraPDF danach aus dem Ordner „Programme“ starten.\n\n"
         "Probleme melden: https://github.com/zelvora/zelvora-pdf/issues";
}

} // namespace zelvora::launcher
