#include "cli.hpp"
#include "commands/inplace.hpp"
#include "util/process.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

// Only writes the signal's number: the work happens in the thread below.
void on_signal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// Ctrl-C or a stop signal during an analysis: the workers are killed (they run in process
// groups of their own and would otherwise go on), the copy of the file leaves the store, and
// the program ends as a stopped program does.
void stop_on_signals() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(number, &action, nullptr);
  }
  std::thread([] {
    unsigned char number = 0;
    while (::read(g_signal_pipe[0], &number, 1) != 1) {
      if (errno != EINTR) {
        return;
      }
    }
    zelvora::kill_live_process_groups();
    zelvora::cli::remove_in_place_files();
    std::fflush(nullptr);
    ::_exit(128 + number);
  }).detach();
}

} // namespace

int main(int argc, char **argv) {
  stop_on_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return zelvora::cli::run_cli(args, std::cout, std::cerr);
}
