// zelvora-pdf: the application. Serves the interface on 127.0.0.1 in the foreground; with
// --pdf-worker anywhere on its command line it is an isolated worker instead.
#include "bundle_paths.hpp"
#include "services/background_tasks.hpp"
#include "util/process.hpp"
#include "worker/worker_loop.hpp"
#include "zelvora_api/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kFirstPort = 8000;
constexpr int kLastPort = 8010;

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

} // namespace

int main(int argc, char **argv) {
  if (has_flag(argc, argv, "--pdf-worker")) {
    return hand_over_to_worker(argc, argv);
  }

  // Stop signals are taken by one thread with sigwait: stopping the server from a signal
  // handler would not be async-signal-safe. Blocked here, before any thread exists.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto app = zelvora::api::create_app();
  zelvora::api::HttpServer &server = app->server();
  int port = 0;
  for (int candidate = kFirstPort; candidate <= kLastPort; ++candidate) {
    if (server.bind_loopback(candidate) > 0) {
      port = candidate;
      break;
    }
  }
  if (port == 0) {
    std::cerr << "[ZelvoraPDF] Kein freier Port zwischen " << kFirstPort << " und " << kLastPort
              << " – bitte andere Programme auf diesen Ports beenden.\n";
    return 1;
  }

  std::thread([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  }).detach();

  std::cout << "[ZelvoraPDF] Läuft auf http://127.0.0.1:" << port << "/ (Beenden mit Strg+C)"
            << std::endl;
  server.listen_after_bind();

  std::cout << "[ZelvoraPDF] Wird beendet." << std::endl;
  zelvora::kill_live_process_groups();
  zelvora::services::background_tasks().wait_idle(std::chrono::seconds(3));
  std::fflush(nullptr);
  // Analysis threads that are still winding down must not meet static destructors.
  std::_Exit(0);
}
