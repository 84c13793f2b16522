#pragma once
// Isolated worker calls: one job in a fresh worker process with a hard time limit.

#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct SubprocessResult {
  std::string status; // "ok", "timeout" or "error"
  Json result;        // the job's value when status is "ok"
  std::optional<std::string> error;
  double elapsed_s = 0.0;

  bool ok() const { return status == "ok"; }
  Json to_json() const;
};

inline constexpr double DEFAULT_WORKER_TIMEOUT_S = 30.0;

// Soft address-space limit of every worker (a safety net against runaway allocations on
// hostile files; the budgets of normal runs are far below it).
inline constexpr unsigned long long WORKER_ADDRESS_SPACE_LIMIT = 3ull << 30;

// Runs unit.function(args, kwargs) of the worker job table in a new worker process and turns
// whatever happens (answer, exception, time-out, crash, signal) into a result. Never throws
// for anything the worker does.
SubprocessResult call_in_subprocess(const std::string &unit, const std::string &function,
                                    const Json &args = Json::array(),
                                    double timeout = DEFAULT_WORKER_TIMEOUT_S,
                                    const Json &kwargs = Json::object());

struct StreamedSubprocessResult {
  SubprocessResult outcome;  // how the job ended; its value when it finished
  std::vector<Json> records; // every complete record the job streamed, in order
};

// The same for a streaming job: the records it wrote before it ended, however it ended. The
// time limit applies to each record: it counts from the last one (a check's start, a check's
// result), so every step gets the whole limit.
StreamedSubprocessResult call_streaming_in_subprocess(const std::string &unit,
                                                      const std::string &function,
                                                      const Json &args = Json::array(),
                                                      double timeout = DEFAULT_WORKER_TIMEOUT_S,
                                                      const Json &kwargs = Json::object());

// The worker executable: the one set at start-up, else zelvora-worker beside the running
// program, else the running program itself (started with --pdf-worker).
std::filesystem::path worker_executable();
void set_worker_executable(const std::filesystem::path &path);

// Name used in the crash message for a signal number.
std::string worker_signal_name(int signal_number);

// The German message for a worker ended by the operating system.
std::string worker_killed_message(int signal_number);

} // namespace zelvora::services
