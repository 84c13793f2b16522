#pragma once
// The extra checks after the analysis: the enabled jobs run in the background in workers, with a
// generous time limit per job, in two workers of one check at a time (each about half the work
// on long documents), within the machine's share of background workers. A job that crashes or hangs
// its worker fails alone: a fresh worker runs the rest. Their findings are polled while they come
// in and become the report's `extra_recommendations` once all have ended.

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
inline constexpr size_t EXTRA_DETAIL_CHARS = 200;

struct ExtraJob {
  std::string key;
  std::string settings_flag;
  std::string title; // shown while it runs
  // Reads the content streams with the light tokenising pass (these run in one worker, the
  // others, which walk the structure tree or interpret the pages, in another).
  bool tokenised;
};

// In the order the jobs start.
const std::vector<ExtraJob> &extra_runner_table();

// The jobs a settings record enables: with no settings every job; otherwise those whose flag
// is true or missing.
std::vector<ExtraJob> enabled_extra_jobs(const std::optional<Json> &settings);

// Runs jobs in one worker, one after another (they share the opened document, its structure
// walk and page passes): args [pdf path], kwargs {"checks": [keys], "with_text_context": true};
// the worker streams a start record and a result record ("findings" or "error") per job, and
// the time limit counts per record.
using ExtraJobCaller =
    std::function<StreamedSubprocessResult(const Json &args, double timeout, const Json &kwargs)>;

// The default caller: waits for a background worker slot, then runs the jobs in a worker.
StreamedSubprocessResult call_extra_jobs(const Json &args, double timeout, const Json &kwargs);

// The polling form of one finding record: {page, detail}.
Json extra_display_finding(const Json &record);

// `extra_recommendations` from the raw results per job key (a key without results gives no
// section; failed jobs are given with their reason in `errors`).
Json extra_sections_from_results(const std::vector<std::pair<std::string, Json>> &results,
                                 const std::map<std::string, std::string> &errors = {});

class ExtraChecksRunner {
public:
  explicit ExtraChecksRunner(ExtraJobCaller caller = call_extra_jobs);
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
