#pragma once
// The extra checks after the analysis: the enabled jobs run in the background, each in its own
// worker with a generous time limit, at most four of one check at a time and within the
// machine's share of background workers. Their findings are polled while they come in and
// become the report's `extra_recommendations` once all have ended.

#include "services/subprocess_worker.hpp"
#include "util/json.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr double EXTRA_CHECK_TIMEOUT_S = 600.0;
inline constexpr size_t EXTRA_CHECKS_PER_CHECK = 4;
inline constexpr size_t EXTRA_DETAIL_CHARS = 200;

struct ExtraJob {
  std::string key;
  std::string settings_flag;
  std::string unit;     // worker job table
  std::string function; // worker job table
  std::string title;    // shown while it runs
};

// In the order the jobs start.
const std::vector<ExtraJob> &extra_runner_table();

// The jobs a settings record enables: with no settings every job; otherwise those whose flag
// is true or missing.
std::vector<ExtraJob> enabled_extra_jobs(const std::optional<Json> &settings);

// Runs one job in a worker: (unit, function, args, time limit, keyword arguments).
using ExtraJobCaller =
    std::function<SubprocessResult(const std::string &unit, const std::string &function,
                                   const Json &args, double timeout, const Json &kwargs)>;

// The default caller: waits for a background worker slot, then runs the job in a worker.
SubprocessResult call_extra_job(const std::string &unit, const std::string &function,
                                const Json &args, double timeout, const Json &kwargs);

// The polling form of one finding record: {page, detail}.
Json extra_display_finding(const Json &record);

// `extra_recommendations` from the raw results per job key (a key without results gives no
// section; failed jobs are given with their reason in `errors`).
Json extra_sections_from_results(const std::vector<std::pair<std::string, Json>> &results,
                                 const std::map<std::string, std::string> &errors = {});

class ExtraChecksRunner {
public:
  explicit ExtraChecksRunner(ExtraJobCaller caller = call_extra_job);
  ~ExtraChecksRunner();
  ExtraChecksRunner(const ExtraChecksRunner &) = delete;
  ExtraChecksRunner &operator=(const ExtraChecksRunner &) = delete;

  // Starts the enabled jobs once per check id; later calls do nothing.
  void start_extras(const std::string &check_id, const std::string &pdf_path,
                    const std::optional<Json> &settings);

  // {started, complete, pending, checks: [{key, title, status, fail_count, findings, error}]}.
  Json get_extras(const std::string &check_id) const;

  // The sections once every job has ended; nothing before or for an unknown id.
  std::optional<Json> get_section_recommendations(const std::string &check_id) const;

  // The register of check ids whose sections were merged into the report.
  bool merged(const std::string &check_id) const;
  void mark_merged(const std::string &check_id);
  // A new report of the check: its sections are merged again at the next poll.
  void forget_merged(const std::string &check_id);

  // Waits until the check's jobs have all ended; false after `timeout` or when never started.
  bool wait_complete(const std::string &check_id, std::chrono::milliseconds timeout) const;

  struct Core; // the states, shared with the running threads (which may outlive the runner)

private:
  std::shared_ptr<Core> core_;
};

// The process-wide runner.
ExtraChecksRunner &extra_checks_runner();

} // namespace zelvora::services
