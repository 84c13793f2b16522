/*
 * Keeps the files and locks of checks: ids are validated, paths are built under the store folder,
 * and reports are written atomically and read back. Analyses go through the injected analyzer
 * under a per-check re-analysis lock. The reader's path, _load_cached, returns the cached report,
 * else polls while the progress record shows a running phase, else runs the analysis itself when
 * the PDF exists.
 */
#include "check_store.hpp"

#include "util/process.hpp"

#include "util/bundle_paths.hpp"
#include "services/analysis_run.hpp"
#include "services/service_error.hpp"
#include "util/files.hpp"
#include "util/random.hpp"

#include <cctype>
#include <thread>

namespace zelvora::services {
namespace fs = std::filesystem;

// Waits on the condition variable until no holder remains, then claims the flag; the predicate
// form survives spurious wakeups.
void CheckLock::lock() {
  std::unique_lock guard(mutex_);
  cv_.wait(guard, [this] { return !held_; });
  held_ = true;
}

void CheckLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  // Notified after the guard is released, so the woken waiter can take the mutex at once; one
  // waiter suffices since only one can hold the lock.
  cv_.notify_one();
}

bool CheckLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) {
    return false;
  }
  held_ = true;
  return true;
}

std::string new_check_id() { return uuid4_hex().substr(0, 16); }

std::string new_cli_check_id() { return "cli-" + uuid4_hex().substr(0, 12); }

// Example: "ab-12" gives true, "--" gives false because no letter or digit was seen, and "a_b"
// gives false at the underscore. The cast keeps bytes above 127 from reaching isalnum as negative
// values.
bool is_valid_check_id(std::string_view check_id) {
  bool any = false;
  for (const char c : check_id) {
    if (c == '-') {
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
    any = true;
  }
  return any;
}

std::string _safe_check_id(const std::string &check_id) {
  if (!is_valid_check_id(check_id)) {
    throw ServiceError(400, "invalid check_id");
  }
  return check_id;
}

CheckStore::CheckStore(Options options, ProgressStore &progress, BackgroundTasks &tasks,
                       Analyzer analyzer)
    : options_(std::move(options)), progress_(progress), tasks_(tasks),
      analyzer_(std::move(analyzer)), handle_(std::make_shared<StoreHandle>(this)) {}

CheckStore::~CheckStore() { handle_->release(); }

fs::path CheckStore::dir() const {
  return options_.dir.empty() ? user_data_root() / "output" / "uploads" : options_.dir;
}

void CheckStore::_ensure_dir() const { fs::create_directories(dir()); }

fs::path CheckStore::_pdf_path(const std::string &check_id) const {
  return dir() / (check_id + ".pdf");
}

fs::path CheckStore::_report_path(const std::string &check_id) const {
  return dir() / (check_id + ".json");
}

fs::path CheckStore::_verapdf_xml_path(const std::string &check_id) const {
  return dir() / (check_id + ".verapdf.xml");
}

void CheckStore::_write_report_atomic(const std::string &check_id, const Json &report) {
  // A stopping service killed the workers: what an analysis made of that is no result, and the
  // check is analysed again when it is next opened.
  if (shutdown_started()) {
    throw ServiceError(503, "Der Prüfdienst wird beendet; die Prüfung wird beim nächsten Öffnen "
                            "wiederholt.");
  }
  // Likewise for a run the user stopped.
  if (process_tag_stopped(analysis_process_tag(check_id))) {
    throw ServiceError(409, ANALYSIS_CANCELLED_TEXT);
  }
  // Serialised before the lock is taken, so the lock covers only the write; the random temp name
  // gives each write its own temporary file.
  const std::string text = dump_json(report);
  const fs::path temp = dir() / (check_id + "." + uuid4_hex() + ".json.tmp");
  std::lock_guard lock(report_write_lock_);
  _ensure_dir();
  write_file_atomic_via(_report_path(check_id), temp, text);
}

std::optional<Json> CheckStore::_load_cached_raw(const std::string &check_id) const {
  const auto text = read_file(_report_path(check_id));
  if (!text) {
    return std::nullopt;
  }
  return parse_json(*text);
}

Json CheckStore::_load_cached(const std::string &check_id) {
  if (auto report = _load_cached_raw(check_id)) {
    return std::move(*report);
  }

  // An analysis is running or queued: wait for its report.
  const auto running = [&] {
    const auto record = progress_.get(check_id);
    if (!record) {
      return false;
    }
    const std::string phase = (*record)["phase"].get<std::string>();
    // Any other phase, "queued" included, counts as running.
    return phase != "done" && phase != "error";
  };
  if (running()) {
    // With the defaults the reader polls every 0.5 s for up to 600 s, about 1200 reads of the
    // report file.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(options_.cache_wait_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::duration<double>(options_.cache_poll_seconds));
      if (auto report = _load_cached_raw(check_id)) {
        return std::move(*report);
      }
      // The run may have ended between the two reads; one more read catches a report written just
      // before the phase changed.
      if (!running()) {
        if (auto report = _load_cached_raw(check_id)) {
          return std::move(*report);
        }
        break;
      }
    }
  }

  std::error_code ec;
  if (fs::is_regular_file(_pdf_path(check_id), ec)) {
    // The cache is read again after the lock is taken, because a run that held it, such as a
    // background start, may have written the report meanwhile.
    CheckLock &lock = _reanalyze_lock(check_id);
    std::lock_guard guard(lock);
    if (auto report = _load_cached_raw(check_id)) {
      return std::move(*report);
    }
    return analyze(check_id);
  }
  throw ServiceError(404, "check not found");
}

CheckLock &CheckStore::_reanalyze_lock(const std::string &check_id) {
  std::lock_guard guard(lock_map_guard_);
  // Locks are made on first use and never erased, so the returned reference stays valid even after
  // the map guard is released.
  auto &slot = reanalyze_locks_[check_id];
  if (!slot) {
    slot = std::make_unique<CheckLock>();
  }
  return *slot;
}

Json CheckStore::_limit_concurrent_analyses(const std::function<Json()> &run) {
  analysis_slots_.acquire();
  // The guard releases the slot however run leaves, exceptions included; with two slots a third
  // caller blocks in acquire until a run ends.
  struct Release {
    std::counting_semaphore<MAX_CONCURRENT_ANALYSES> &slots;
    ~Release() { slots.release(); }
  } release{analysis_slots_};
  return run();
}

std::string analysis_process_tag(const std::string &check_id) { return "check:" + check_id; }

Json CheckStore::analyze(const std::string &check_id,
                         const std::optional<std::string> &original_filename,
                         const std::optional<std::string> &profile_override) {
  // Runs of one check follow each other (the re-analysis lock): a new run is not stopped by
  // the cancel of the one before.
  const std::string tag = analysis_process_tag(check_id);
  // Without this, the stop mark left by an earlier cancel would make _write_report_atomic refuse
  // this run's report with 409.
  forget_stopped_process_tag(tag);
  const ProcessTagScope scope(tag);
  return analyzer_(*this, check_id, original_filename, profile_override);
}

Json CheckStore::cancel(const std::string &check_id) {
  const std::string id = _safe_check_id(check_id);
  std::error_code ec;
  if (!fs::is_regular_file(_pdf_path(id), ec)) {
    throw ServiceError(404, "check not found");
  }
  const auto record = progress_.get(id);
  const std::string phase = record && json_member(*record, "phase").is_string()
                                ? (*record)["phase"].get<std::string>()
                                : "";
  // A stored report also means there is no run to stop, whatever the progress record still says.
  if (phase.empty() || phase == "done" || phase == "error" || _load_cached_raw(id)) {
    throw ServiceError(409, "Für diese Datei läuft keine Prüfung.");
  }
  const size_t killed = stop_process_tag(analysis_process_tag(id));
  progress_.cancel(id, ANALYSIS_CANCELLED_TEXT);
  return {{"check_id", id}, {"cancelled", true}, {"workers_stopped", killed}};
}

void CheckStore::start_background_analysis(const std::string &check_id,
                                           const std::optional<std::string> &original_filename) {
  CheckLock &lock = _reanalyze_lock(check_id);
  // Taken in the caller's thread and released by the task; it blocks while another run or reader
  // of this check holds it.
  lock.lock();
  tasks_.submit([this, &lock, check_id, original_filename] {
    try {
      analyze(check_id, original_filename);
    } catch (const std::exception &e) {
      progress_.fail(check_id, e.what());
    } catch (...) {
      progress_.fail(check_id, "unbekannter Fehler");
    }
    // Reached on every path, because both catch clauses record the error in the progress record
    // and swallow it.
    lock.unlock();
  });
}

CheckStore &check_store() {
  static CheckStore store(
      CheckStore::Options{}, progress_store(), background_tasks(),
      [](CheckStore &s, const std::string &id, const std::optional<std::string> &name,
         const std::optional<std::string> &profile) { return _analyze_pdf(s, id, name, profile); });
  return store;
}

} // namespace zelvora::services
