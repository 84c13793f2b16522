#pragma once
// The check store: ids, files and locks of checks, the cached report, and the bound on
// concurrent analyses.

#include "services/background_tasks.hpp"
#include "services/progress_store.hpp"
#include "util/json.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace zelvora::services {

inline constexpr unsigned long long MAX_UPLOAD_BYTES = 104857600;
inline constexpr size_t UPLOAD_CHUNK_BYTES = 65536;
inline constexpr double HEAVY_CHECK_TIMEOUT = 1200.0;
inline constexpr int MAX_CONCURRENT_ANALYSES = 2;
inline constexpr double CACHE_WAIT_SECONDS = 600.0;
inline constexpr double CACHE_POLL_SECONDS = 0.5;

// A lock that may be released by another thread than the one that took it: the background
// start takes a check's re-analysis lock in the request thread and the analysis thread
// releases it when the run ends.
class CheckLock {
public:
  void lock();
  void unlock();
  bool try_lock();

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A new id: the first 16 hex digits of a random version-4 UUID.
std::string new_check_id();
// "cli-" + the first 12 hex digits of a random version-4 UUID.
std::string new_cli_check_id();
// Non-empty and only letters and digits once every hyphen is removed.
bool is_valid_check_id(std::string_view check_id);
// The id unchanged, or ServiceError 400 "invalid check_id".
std::string _safe_check_id(const std::string &check_id);

class CheckStore;
using Analyzer = std::function<Json(CheckStore &store, const std::string &check_id,
                                    const std::optional<std::string> &original_filename,
                                    const std::optional<std::string> &profile_override)>;

// A reference to a store that background work may keep beyond the store's life: `with`
// runs its function only while the store exists, and the store waits for a running one
// before it goes away.
class StoreHandle {
public:
  explicit StoreHandle(CheckStore *store) : store_(store) {}
  bool with(const std::function<void(CheckStore &)> &use) {
    std::lock_guard lock(mutex_);
    if (!store_) {
      return false;
    }
    use(*store_);
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    store_ = nullptr;
  }

private:
  std::mutex mutex_;
  CheckStore *store_;
};

class CheckStore {
public:
  struct Options {
    std::filesystem::path dir; // empty: ~/.zelvora-pdf/output/uploads, read at every use
    double cache_wait_seconds = CACHE_WAIT_SECONDS;
    double cache_poll_seconds = CACHE_POLL_SECONDS;
  };

  CheckStore(Options options, ProgressStore &progress, BackgroundTasks &tasks, Analyzer analyzer);
  // The runner of the store's background work (analyses, exports).
  BackgroundTasks &tasks() { return tasks_; }
  ~CheckStore();
  CheckStore(const CheckStore &) = delete;
  CheckStore &operator=(const CheckStore &) = delete;

  // For background work that outlives a request.
  std::shared_ptr<StoreHandle> handle() const { return handle_; }

  std::filesystem::path dir() const;
  void _ensure_dir() const;
  std::filesystem::path _pdf_path(const std::string &check_id) const;
  std::filesystem::path _report_path(const std::string &check_id) const;
  std::filesystem::path _verapdf_xml_path(const std::string &check_id) const;

  // Atomic write under the report write lock; throws on failure.
  void _write_report_atomic(const std::string &check_id, const Json &report);
  // The parsed report, or nothing when missing or unreadable.
  std::optional<Json> _load_cached_raw(const std::string &check_id) const;
  // The report; waits for a running analysis or re-runs a missing one; ServiceError 404
  // "check not found" when there is neither report nor PDF.
  Json _load_cached(const std::string &check_id);

  CheckLock &_reanalyze_lock(const std::string &check_id);
  std::recursive_mutex &report_write_lock() { return report_write_lock_; }

  // Holds one unit of the analysis semaphore around `run`.
  Json _limit_concurrent_analyses(const std::function<Json()> &run);

  // The analysis run with the store's analyzer (which takes the semaphore itself).
  Json analyze(const std::string &check_id,
               const std::optional<std::string> &original_filename = std::nullopt,
               const std::optional<std::string> &profile_override = std::nullopt);

  // Hands the analysis to a background thread and returns at once. The check's re-analysis
  // lock is taken here, before returning, and released when the run ends, so a reader whose
  // wait expires never starts a second run of the same check. A run that raises fails the
  // progress record with the error's text.
  void start_background_analysis(const std::string &check_id,
                                 const std::optional<std::string> &original_filename);

  ProgressStore &progress() { return progress_; }

  // Stops the running (or queued) analysis of a check: its workers are killed, its progress
  // reads "error" with `cancelled`, and it writes no report, so that the check is analysed
  // again when it is next opened. 404 for an unknown check, 409 when no analysis runs.
  Json cancel(const std::string &check_id);

private:
  Options options_;
  ProgressStore &progress_;
  BackgroundTasks &tasks_;
  Analyzer analyzer_;
  std::recursive_mutex report_write_lock_;
  std::mutex lock_map_guard_;
  std::map<std::string, std::unique_ptr<CheckLock>> reanalyze_locks_;
  std::counting_semaphore<MAX_CONCURRENT_ANALYSES> analysis_slots_{MAX_CONCURRENT_ANALYSES};
  std::shared_ptr<StoreHandle> handle_;
};

// The tag of the worker processes that an analysis of `check_id` starts.
std::string analysis_process_tag(const std::string &check_id);

inline constexpr const char *ANALYSIS_CANCELLED_TEXT =
    "Die Prüfung wurde abgebrochen; sie wird beim nächsten Öffnen neu gestartet.";

// The process-wide store (default folder, global progress store, the real analysis run).
CheckStore &check_store();

} // namespace zelvora::services
