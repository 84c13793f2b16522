// The worker executable of the tests: the real job table plus jobs that misbehave on purpose.
#include "util/process.hpp"
#include "worker/worker_loop.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zelvora::Json;

Json sleep_job(const Json &args, const Json &) {
  std::this_thread::sleep_for(std::chrono::duration<double>(args.at(0).get<double>()));
  return "slept";
}

// Dies by the signal as a crash in a native library would, also where a sanitizer has put its
// own handler in place (it would report and abort instead).
void die_by(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

Json signal_job(const Json &args, const Json &) {
  die_by(args.at(0).get<int>());
  return nullptr;
}

Json throw_job(const Json &args, const Json &) {
  throw std::runtime_error(args.at(0).get<std::string>());
}

Json stderr_exit_job(const Json &args, const Json &) {
  const int count = args.at(0).get<int>();
  std::string text;
  for (int i = 0; i < count; ++i) {
    text.push_back(static_cast<char>('0' + (i % 10)));
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  ::_exit(args.at(1).get<int>());
}

// Starts, through the normal process helper, a shell that starts `sleep 600`; writes the
// worker's pid and then the shell's and the sleep's to the file, and hangs with them.
Json spawn_and_hang_job(const Json &args, const Json &) {
  const std::string file = args.at(0).get<std::string>();
  std::ofstream(file + ".worker") << ::getpid() << "\n";
  zelvora::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "/bin/sleep 600 & echo $$ $! > '" + file + "'; wait"};
  spec.timeout = std::chrono::seconds(600);
  zelvora::run_process(spec);
  return nullptr;
}

// Streams a start and a record for each of args[0] checks, sleeping args[1] seconds in each.
Json stream_checks_job(const Json &args, const Json &, const zelvora::services::JobEmit &emit) {
  for (int i = 0; i < args.at(0).get<int>(); ++i) {
    emit(Json{{"kind", "start"}, {"check", std::to_string(i)}});
    std::this_thread::sleep_for(std::chrono::duration<double>(args.at(1).get<double>()));
    emit(Json{{"kind", "record"}, {"check", std::to_string(i)}});
  }
  return "fertig";
}

Json echo_job(const Json &args, const Json &kwargs) {
  // Noise on stdout must not reach the answer channel.
  std::cout << "{\"kind\": \"ok\", \"value\": \"from stdout\"}" << std::endl;
  return Json{{"args", args}, {"kwargs", kwargs}};
}

Json raw_answer_job(const Json &args, const Json &) {
  const std::string text = args.at(0).get<std::string>();
  [[maybe_unused]] auto n = ::write(3, text.data(), text.size());
  ::_exit(0);
}

Json allocate_job(const Json &args, const Json &) {
  std::vector<char> block(args.at(0).get<size_t>() << 20, 1);
  return static_cast<int>(block.back());
}

} // namespace

int main(int argc, char **argv) {
  zelvora::services::JobTable table = zelvora::services::default_job_table();
  // Lets a test make the real render probe crash, as a hostile PDF might.
  if (const char *crash = std::getenv("ZELVORA_TEST_CRASH_RENDER"); crash && *crash == '1') {
    for (auto &row : table) {
      if (row.unit == "render_probe") {
        row.run = [](const Json &, const Json &) -> Json {
          die_by(SIGSEGV);
          return nullptr;
        };
      }
    }
  }
  // Any job named "<unit>.<function>" crashes the same way.
  if (const char *job = std::getenv("ZELVORA_TEST_CRASH_JOB"); job && *job) {
    for (auto &row : table) {
      if (row.unit + "." + row.function == job) {
        row.run = [](const Json &, const Json &) -> Json {
          die_by(SIGSEGV);
          return nullptr;
        };
        row.run_raw = nullptr;
        row.run_stream = nullptr;
      }
    }
  }
  // One check of the diagnostic report crashes as it starts; the checks before it finish.
  if (const char *check = std::getenv("ZELVORA_TEST_CRASH_CHECK"); check && *check) {
    for (auto &row : table) {
      if (row.run_stream) {
        row.run_stream = [crash = std::string(check)](const Json &args, const Json &kwargs,
                                                      const zelvora::services::JobEmit &emit) {
          return zelvora::services::run_diagnostic_checks_job(args, kwargs, emit,
                                                              [&](const std::string &id) {
                                                                if (id == crash) {
                                                                  die_by(SIGSEGV);
                                                                }
                                                              });
        };
      }
    }
  }
  // Named jobs (separated by commas) hang for ten minutes, as on a file that decodes for ages;
  // each appends its pid to ZELVORA_TEST_HANG_PIDFILE first.
  if (const char *jobs = std::getenv("ZELVORA_TEST_HANG_JOB"); jobs && *jobs) {
    const std::string list = std::string(",") + jobs + ",";
    for (auto &row : table) {
      if (list.find("," + row.unit + "." + row.function + ",") != std::string::npos) {
        row.run = [](const Json &, const Json &) -> Json {
          if (const char *file = std::getenv("ZELVORA_TEST_HANG_PIDFILE"); file && *file) {
            std::ofstream(file, std::ios::app) << ::getpid() << "\n";
          }
          std::this_thread::sleep_for(std::chrono::minutes(10));
          return nullptr;
        };
        row.run_raw = nullptr;
        row.run_stream = nullptr;
      }
    }
  }
  table.push_back({"test", "sleep", sleep_job});
  table.push_back({"test", "signal", signal_job});
  table.push_back({"test", "throw", throw_job});
  table.push_back({"test", "stderr_exit", stderr_exit_job});
  table.push_back({"test", "spawn_and_hang", spawn_and_hang_job});
  table.push_back({"test", "echo", echo_job});
  table.push_back({"test", "stream_checks", nullptr, nullptr, stream_checks_job});
  table.push_back({"test", "raw_answer", raw_answer_job});
  table.push_back({"test", "allocate", allocate_job});
  return zelvora::services::worker_main(argc, argv, table);
}
