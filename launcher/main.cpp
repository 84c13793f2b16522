// zelvora-pdf: the desktop application. With --pdf-worker it is an isolated worker that runs
// one job; otherwise it serves the interface on 127.0.0.1 and shows it in a native window, or
// in the default browser where no window is possible (or ZELVORA_FORCE_BROWSER=1).
// --headless serves without opening any window or browser.
#include "services/stale_files.hpp"
#include "util/branding.hpp"
#include "util/bundle_paths.hpp"
#include "launcher.hpp"
#include "native_window.hpp"
#include "services/background_tasks.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "worker/worker_loop.hpp"
#include "app.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelvora::launcher;

bool has_flag(int argc, char **argv, const char *flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) {
      return true;
    }
  }
  return false;
}

// Hands over to the lean worker beside this program; runs the loop here when it is missing.
int hand_over_to_worker(int argc, char **argv) {
  const auto worker = zelvora::current_executable().parent_path() / "zelvora-worker";
  if (::access(worker.c_str(), X_OK) == 0) {
    std::vector<std::string> args = {worker.string(), "--worker"};
    std::vector<char *> cargs;
    for (auto &arg : args) {
      cargs.push_back(arg.data());
    }
    cargs.push_back(nullptr);
    ::execv(worker.c_str(), cargs.data());
  }
  return zelvora::services::worker_main(argc, argv, zelvora::services::default_job_table());
}

// A program started without console has no standard output or error: send them to /dev/null.
void ensure_standard_streams() {
  for (int fd : {1, 2}) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

[[noreturn]] void finish() {
  zelvora::kill_live_process_groups();
  zelvora::services::background_tasks().wait_idle(std::chrono::milliseconds(1500));
  std::fflush(nullptr);
  // Analysis threads that are still winding down must not meet static destructors.
  std::_Exit(0);
}

// Stops at once: the workers are killed first, so that request handlers and analyses waiting
// for them return, then the server stops. Whatever still hangs after a few seconds is cut off.
void stop_promptly(zelvora::api::HttpServer &server) {
  zelvora::kill_live_process_groups();
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    finish();
  }).detach();
  server.stop();
}

enum class Mode { window, browser, headless };

int g_signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

} // namespace

int main(int argc, char **argv) {
  if (has_flag(argc, argv, "--pdf-worker")) {
    return hand_over_to_worker(argc, argv);
  }
  ensure_standard_streams();
  if (has_flag(argc, argv, "--help") || has_flag(argc, argv, "-h")) {
    std::cout << "Aufruf: zelvora-pdf [--headless] [DATEI.pdf]\n\n"
              << "Startet ZelvoraPDF: den lokalen Prüfdienst auf 127.0.0.1 mit der Oberfläche im "
                 "eigenen Fenster (sonst im Browser). Eine angegebene PDF wird gleich geprüft.\n"
              << "  --headless  nur den Dienst starten, kein Fenster und kein Browser\n"
              << "  --version   Programmversion anzeigen\n"
              << "Prüfen ohne Oberfläche: das Programm zelvora (zelvora --help).\n";
    return 0;
  }
  if (has_flag(argc, argv, "--version")) {
    std::cout << zelvora::APP_DISPLAY_NAME << " " << zelvora::APP_DISPLAY_VERSION << "\n";
    return 0;
  }
#if defined(__APPLE__)
  // macOS: started from the installer image, where the validator cannot work: explain how to
  // install, through the system's scripting facility (at most 180 s), and end.
  if (zelvora::is_packaged() && is_translocated(zelvora::current_executable())) {
    std::string text = install_warning_text(zelvora::APP_DISPLAY_VERSION);
    zelvora::replace_all(text, "\"", "\\\"");
    zelvora::ProcessSpec dialog;
    dialog.argv = {"osascript", "-e",
                   "display dialog \"" + text +
                       "\" with title \"ZelvoraPDF installieren\" "
                       "buttons {\"OK\"} default button \"OK\" with icon caution"};
    dialog.timeout = std::chrono::seconds(180);
    zelvora::run_process(dialog);
    return 0;
  }
#endif

  // Stop signals: the handler only writes the signal's number to a pipe; a thread reads it and
  // stops the server (stopping it inside a handler would not be async-signal-safe). A handler,
  // rather than blocked signals, because libraries start threads of their own before main.
  if (::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);

  auto app = zelvora::api::create_app();
  // Temporary files of writes and uploads that a killed earlier run left behind.
  zelvora::services::remove_stale_temporaries(zelvora::services::service_data_folders());
  zelvora::api::HttpServer &server = app->server();
  const int port = choose_port(server, std::cout, std::cerr);
  const auto pdf = pdf_to_open(std::vector<std::string>(argv + 1, argv + argc));
  const auto jre = activate_bundled_java();
  print_banner(std::cout, port > 0 ? port : kFirstPort, jre, probe_java());
  install_request_log(server, std::getenv("ZELVORA_LOG_LEVEL"));

  Mode mode = Mode::window;
  if (has_flag(argc, argv, "--headless")) {
    mode = Mode::headless;
  } else if (const char *force = std::getenv("ZELVORA_FORCE_BROWSER");
             force && std::string(force) == "1") {
    mode = Mode::browser;
  }
  std::string why;
  if (mode == Mode::window && !window_possible(why)) {
    std::cerr << kPrefix << "Natives Fenster nicht verfügbar (" << why
              << "); öffne stattdessen den Browser." << std::endl;
    mode = Mode::browser;
  }

  const auto on_stop_signal = [&server](int number) {
    std::cout << "\n"
              << kPrefix << "Signal " << number << " empfangen, beende Server …\n"
              << std::flush;
    stop_promptly(server);
  };
  std::thread([on_stop_signal, window = mode == Mode::window] {
    unsigned char number = 0;
    while (::read(g_signal_pipe[0], &number, 1) != 1) {
      if (errno != EINTR) {
        return;
      }
    }
    on_stop_signal(number);
    if (window) {
      close_window();
    }
  }).detach();

  if (mode == Mode::window) {
    std::promise<void> served;
    auto served_future = served.get_future();
    if (port > 0) {
      std::thread([&server, done = std::move(served)]() mutable {
        server.listen_after_bind();
        done.set_value();
      }).detach();
    } else {
      served.set_value();
    }
    WindowSetup setup;
    setup.port = port;
    setup.pdf = pdf;
    setup.on_stop_signal = on_stop_signal;
    std::error_code ec;
    const auto storage = zelvora::user_data_root() / "webview-data";
    std::filesystem::create_directories(storage, ec);
    if (!ec) {
      setup.storage_dir = storage;
    }
    run_window(setup);
    stop_promptly(server);
    served_future.wait_for(std::chrono::seconds(2));
    std::cout << kPrefix << "Fenster geschlossen, Server gestoppt." << std::endl;
    finish();
  }

  if (port == 0) {
    return 1; // nothing to serve, and no browser is sent to another program's page
  }
  if (mode == Mode::browser) {
    std::thread opener([port, pdf] {
      const std::string root = service_root(port);
      if (!wait_until_ready(port)) {
        std::cerr << kPrefix
                  << "Server hat sich nicht rechtzeitig gemeldet. Bitte manuell prüfen: " << root
                  << std::endl;
        return;
      }
      std::cout << kPrefix << "Server bereit unter " << root << std::endl;
      if (!open_in_browser(load_address(port, pdf, std::time(nullptr)))) {
        std::cerr << kPrefix
                  << "Browser konnte nicht automatisch geöffnet werden. Bitte manuell aufrufen: "
                  << root << std::endl;
      }
    });
    pthread_setname_np(opener.native_handle(), "zelvora-browse");
    opener.detach();
  }
  server.listen_after_bind();
  std::cout << kPrefix << "Server gestoppt. Auf Wiedersehen." << std::endl;
  finish();
}
